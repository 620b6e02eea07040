// The arguments that the loan-modification tools share, read and checked: the loan number, the
// submitted values, money amounts, percents, choice references ("c2", "g1"); and the check of one
// submitted value against its field of the request form, which rewrites it to the one normal
// text of its type (money and numbers without signs or separators, dates YYYY-MM-DD, booleans
// "true" or "false", a select's value).
//
// Pure functions; any thread. Failures are message texts for the model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "norva-banking-tools/src/loan_mod/book.hpp"
#include "norva-banking-tools/src/loan_mod/fields.hpp"
#include "norva-forms/src/form_schema.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::banking_tools {

// The member "loan" as a loan number: a JSON number written as whole digits, or a text that is,
// once trimmed, one optional "+" and decimal digits within 64 bits.
std::optional<uint64_t> read_loan_number(const json::Value& arguments);

// The submitted values of the member `name` (`member` null when it is absent): booleans as
// "true"/"false", numbers as written, texts trimmed (empty ones dropped); or the refusal.
std::variant<FieldValues, std::string> read_modification_values(const json::Value* member,
                                                                std::string_view name);

// Cents of a text of 1 to 13 whole digits, optionally "." and digits, rounded on the third
// decimal; none for anything else (signs, "$", commas and spaces included).
std::optional<Cents> parse_money_amount(std::string_view text);

// "7.25%" for "7.250", "8%" for "8.0"; an unreadable text with "%" appended.
std::string percent_text(std::string_view text);

// The 0-based position named by `letter` and a number from 1 to `count` ("c2" is 1).
std::optional<size_t> parse_choice_reference(char letter, std::string_view text, size_t count);

// Runs of Unicode white space made one space, the ends trimmed.
std::string collapse_whitespace(std::string_view text);

// The text shown for a submitted value, by its field's type in the form.
std::string display_field_value(const forms::FormSchema& form, std::string_view key,
                                std::string_view value);

// A number text with one "$" and one "%" allowed around it and commas that group thousands, as
// its plain decimal form ("1500.5"); none when it is not one.
std::optional<std::string> clean_number_text(std::string_view text);

// The value checked against its field of the form and rewritten to its normal text, or the
// message refusing it.
struct FieldCheck {
  std::optional<std::string> value;
  std::string message;
};
FieldCheck check_loan_mod_field(const forms::FormSchema& form, std::string_view key,
                                std::string_view value);

}  // namespace norva::banking_tools
