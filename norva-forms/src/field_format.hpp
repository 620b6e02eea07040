// Formats of field values: the one check of an answer against the field it is meant for, and the
// small value readers that forms and the lending code share.
//
// Each message starts with the field's key so the assistant can quote it back. All
// functions are pure and never throw (beyond allocation); any thread may call them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "norva-forms/src/form_schema.hpp"

namespace norva::forms {

inline constexpr size_t kMaxAnswerChars = 500;

// The refusal of `value` (already trimmed by the caller) for the field `key` of `schema`, or
// none when the value can be stored there. The first failing rule, in this order: no such field
// ("Unsupported field: {key}"); empty or longer than 500 characters; a NUL character in it; then
// by type: number, money and percent (a non-negative decimal number without grouping or currency
// signs, then positive, whole and max), select (exactly one of the choice values), date
// (YYYY-MM-DD from 1900), email, time (24-hour HH:MM), boolean (and a type this build does not
// know: yes or no). Text, phone, vin and tax-id take any other value.
std::optional<std::string> validate_field_format(const FormSchema& schema, std::string_view key,
                                                 std::string_view value);
// The same for a field already found.
std::optional<std::string> check_field_value(const FormField& field, std::string_view value);

// A trimmed text whose first "@" is neither its first nor its last character and is followed
// somewhere by a ".".
bool looks_like_email(std::string_view text) noexcept;

// The date of a text written as "%Y-%m-%d" once trimmed (a year of up to six digits, month and
// day of one or two): a real calendar date in 1900 or later, else none.
std::optional<std::chrono::year_month_day> parse_iso_date(std::string_view text) noexcept;

// Yes or no: the text trimmed, ASCII letters lowered; "yes" and "true" are yes, "no" and "false"
// are no, anything else (the empty text too) is neither.
std::optional<bool> parse_yes_no(std::string_view text) noexcept;

// A decimal floating-point text read whole (an optional sign, digits, an optional point and
// exponent; "inf" and "nan" read too, for the callers to refuse); none when it does not read.
// Nothing is trimmed.
std::optional<double> read_decimal(std::string_view text) noexcept;

// `value` in the fewest digits that read back to it, never in exponent form: 1000, 2.5,
// 0.0000001, 100000000000000000000 ("inf" and "nan" for those).
std::string plain_decimal(double value);

// True when one of `rates` differs from `number` by less than 1e-9.
bool matches_allowed_number(std::span<const double> rates, double number) noexcept;

// The number of a canonical decimal text of 1 to 18 digits (no sign, no leading zero but "0"
// itself); none for anything else.
std::optional<uint64_t> parse_u64_text(std::string_view text) noexcept;

// The field key that the schema's roles give the role (exact name), or none. The key is not
// checked against the fields.
std::optional<std::string> field_for_role(const FormSchema& schema, std::string_view role);

}  // namespace norva::forms
