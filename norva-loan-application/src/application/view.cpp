/*
 * Turns an application and its form schema into display rows with readable, masked values and
 * progress counts. form_progress works out the required and missing lists once, then walks the
 * schema's groups; group_rows picks the keys to show, and describe_field_state fills each row.
 * Values pass through mask_field_value, which either masks them or hands them to the formatter for
 * their type. A formatter that cannot read a text returns nothing, and the text is then shown as
 * it stands. The record descriptions give the JSON names of the resulting structures.
 */
#include "norva-loan-application/src/application/view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <locale>
#include <sstream>

#include <date/date.h>
#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-forms/src/evaluate.hpp"
#include "norva-forms/src/field_format.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"
#include "norva-loan-application/src/application/requirements.hpp"

namespace norva::loan_application {

namespace {

using forms::FieldType;
using json::RecordDesc;

constexpr json::FieldOptions kOmitted{.presence = json::Presence::DefaultNone, .omit_empty = true};
constexpr std::string_view kMaskedDate = "\u2022\u2022/\u2022\u2022/\u2022\u2022\u2022\u2022";
constexpr std::string_view kMaskPrefix = "\u2022\u2022\u2022\u2022 ";

// The last `count` characters of UTF-8 `text` (all of them when it has fewer).
std::string_view last_chars(std::string_view text, size_t count) {
  const size_t total = json::char_count(text);
  if (total <= count) return text;
  size_t pos = 0;
  // Steps by whole code points, so the cut cannot fall inside a multi-byte character. With 9
  // characters and a count of 4, it skips 5.
  for (size_t skipped = 0; skipped < total - count; ++skipped) json::next_code_point(text, pos);
  return text.substr(pos);
}

// Whole cents of a plain decimal text (optional sign, digits, optional point and digits),
// rounded half away from zero on the written digits; none for any other text or one too large.
std::optional<int64_t> exact_cents(std::string_view text) {
  // Works on the written digits in integers, which avoids the binary rounding of a double. For
  // "1234.565" the whole part gives 1234, two more digits make 123456, and the third digit, 5,
  // rounds it up to 123457 cents.
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const size_t point = text.find('.');
  // With no point, the position is npos and substr takes the whole text.
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  const auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Either side of the point may be empty, but not both: "5." and ".5" pass, "." does not. A
  // second point fails the digit check on the fraction. Fifteen whole digits keep the cents below
  // 10^17, well within int64_t.
  if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction) ||
      whole.size() > 15) {
    return std::nullopt;
  }
  int64_t cents = 0;
  for (const char c : whole) cents = cents * 10 + (c - '0');
  // Missing fraction digits count as zero, so "12.5" becomes 1250 cents.
  for (size_t i = 0; i < 2; ++i) cents = cents * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  // The third digit alone settles the rounding. The sign is applied afterwards, so halves move
  // away from zero: "-0.005" becomes -1 cent.
  if (fraction.size() > 2 && fraction[2] >= '5') ++cents;
  return negative ? -cents : cents;
}

// Tries the exact digit reading first and falls back to a double for text that exact_cents does
// not take. Returns nothing when neither reading works, and shown then keeps the original text.
std::optional<std::string> money_text(std::string_view value) {
  std::optional<int64_t> cents = exact_cents(value);
  if (!cents) {
    const std::optional<double> number = forms::read_decimal(value);
    // The bound has to come before the cast: below 9e15 dollars, the cents stay below 9e17 and fit
    // in int64_t, while converting a larger or non-finite double could be undefined.
    if (!number || !std::isfinite(*number) || std::fabs(*number) >= 9e15) return std::nullopt;
    cents = static_cast<int64_t>(std::round(*number * 100));  // halves away from zero
  }
  // Sign and magnitude are split so that division and remainder work on a non-negative number.
  // Zero cents written as "-0" shows as "$0".
  const uint64_t magnitude =
      *cents < 0 ? static_cast<uint64_t>(-*cents) : static_cast<uint64_t>(*cents);
  const std::string dollars = std::to_string(magnitude / 100);
  std::string out = *cents < 0 ? "-$" : "$";
  for (size_t i = 0; i < dollars.size(); ++i) {
    // A comma goes in wherever the digits still to be written are a multiple of three. For
    // "1234567" that is at positions 1 and 4, giving "1,234,567".
    if (i > 0 && (dollars.size() - i) % 3 == 0) out += ',';
    out += dollars[i];
  }
  if (magnitude % 100 != 0) out += fmt::format(".{:02}", magnitude % 100);
  return out;
}

// Collects the ASCII digits and ignores everything else, so punctuation does not matter. Eleven
// digits starting with 1 lose that country code; any count other than ten is then refused, which
// leaves a number with extra digits, such as an extension, shown as typed.
std::optional<std::string> phone_text(std::string_view value) {
  std::string digits;
  for (const char c : value) {
    if (c >= '0' && c <= '9') digits += c;
  }
  if (digits.size() == 11 && digits.front() == '1') digits.erase(0, 1);
  if (digits.size() != 10) return std::nullopt;
  return fmt::format("({}) {}-{}", digits.substr(0, 3), digits.substr(3, 3), digits.substr(6));
}

// The classic locale keeps the month names in English whatever the process locale is.
std::optional<std::string> date_text(std::string_view value) {
  std::istringstream in{std::string(value)};
  in.imbue(std::locale::classic());
  date::year_month_day ymd{};
  in >> date::parse("%Y-%m-%d", ymd);
  // The failure flag is read before peek, because peek on a stream already at its end can set it.
  // Requiring the end of input rejects trailing text such as a time, and ok() requires a real
  // calendar date, so 2023-02-30 does not pass.
  if (in.fail() || in.peek() != std::char_traits<char>::eof() || !ymd.ok()) return std::nullopt;
  return fmt::format("{} {}, {}", date::format(std::locale::classic(), "%b", ymd),
                     static_cast<unsigned>(ymd.day()),
                     date::format(std::locale::classic(), "%Y", ymd));
}

// Formats one unmasked value by its field type. Text that does not fit the type comes back
// unchanged, so a malformed value stays visible to the reader instead of turning blank.
std::string shown(const forms::FormField& definition, std::string_view value) {
  switch (definition.type) {
    case FieldType::Number:
      // The number itself is not reformatted: "60" with the unit "months" shows as "60 months".
      if (definition.unit && !definition.unit->empty()) {
        return fmt::format("{} {}", value, *definition.unit);
      }
      return std::string(value);
    case FieldType::Money: return money_text(value).value_or(std::string(value));
    case FieldType::Percent: {
      const std::optional<double> number = forms::read_decimal(value);
      if (!number || !std::isfinite(*number)) return std::string(value);
      // Pads or rounds to two decimals, so "6.5" shows as "6.50%".
      return fmt::format("{:.2f}%", *number);
    }
    case FieldType::Phone: return phone_text(value).value_or(std::string(value));
    case FieldType::Select:
      for (const forms::FormChoice& choice : definition.choices) {
        if (choice.value == value) return choice.label;
      }
      // A stored value that matches no choice in the schema is shown raw.
      return std::string(value);
    case FieldType::Date: return date_text(value).value_or(std::string(value));
    case FieldType::Boolean:
      if (value == "true") return "Yes";
      if (value == "false") return "No";
      return std::string(value);
    default: return std::string(value);
  }
}

uint64_t count_states(const std::vector<FormFieldState>& rows,
                      std::initializer_list<std::string_view> states) {
  return static_cast<uint64_t>(std::count_if(rows.begin(), rows.end(), [&](const auto& row) {
    return std::find(states.begin(), states.end(), row.state) != states.end();
  }));
}

}  // namespace

// The pointer parameter serves only to select the overload for this type; its value is not used.
// The description is built on the first call, and later calls return the same object.
const RecordDesc& record_desc(const FormFieldState*) {
  using T = FormFieldState;
  static const NoDestructor<RecordDesc> d(json::record<T>(
      "FormFieldState", {
                            json::field<&T::key>("key"),
                            json::field<&T::label>("label"),
                            json::field<&T::state>("state"),
                            json::field<&T::value>("value", kOmitted),
                            json::field<&T::candidate>("candidate", kOmitted),
                            json::field<&T::source_document>("sourceDocument", kOmitted),
                            json::field<&T::confirmed_by>("confirmedBy", kOmitted),
                        }));
  return *d;
}

const RecordDesc& record_desc(const FormGroupProgress*) {
  using T = FormGroupProgress;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("FormGroupProgress", {
                                               json::field<&T::key>("key"),
                                               json::field<&T::label>("label"),
                                               json::field<&T::rows>("rows"),
                                               json::field<&T::missing>("missing"),
                                               json::field<&T::to_confirm>("toConfirm"),
                                           }));
  return *d;
}

const RecordDesc& record_desc(const FormProgress*) {
  using T = FormProgress;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("FormProgress", {
                                          json::field<&T::groups>("groups"),
                                          json::field<&T::required>("required"),
                                          json::field<&T::missing>("missing"),
                                          json::field<&T::to_confirm>("toConfirm"),
                                          json::field<&T::revision>("revision"),
                                      }));
  return *d;
}

std::string mask_field_value(const forms::FormField& definition, std::string_view value) {
  const std::string_view trimmed = json::trim_unicode(value);
  // Decided before any formatting, so a sensitive value does not reach shown. Tax ids are masked
  // even without the sensitive flag.
  if (definition.sensitive || definition.type == FieldType::TaxId) {
    // Dates get a fixed mask because their last four characters would give away part of the date:
    // "1990-04-12" ends in "4-12".
    if (definition.type == FieldType::Date) return std::string(kMaskedDate);
    return std::string(kMaskPrefix) + std::string(last_chars(trimmed, 4));
  }
  return shown(definition, trimmed);
}

FormFieldState describe_field_state(const forms::FormField& definition, const Field* field) {
  FormFieldState row;
  row.key = definition.key;
  row.label = definition.label;
  if (field == nullptr) {
    row.state = "missing";
    return row;
  }
  // A candidate outranks confirmation: a confirmed field for which a document later gave a
  // different value shows as "candidate" until that is resolved.
  row.state = field->candidate ? "candidate" : field->confirmed ? "confirmed" : "toConfirm";
  row.value = mask_field_value(definition, field->value);
  if (field->candidate) {
    // The candidate goes through the same mask as the held value, so a disputed sensitive field
    // does not reveal the document's version.
    row.candidate = mask_field_value(definition, field->candidate->value);
    row.source_document = field->candidate->source_document;
  } else {
    row.source_document = field->source_document;
  }
  row.confirmed_by = field->confirmed_by;
  return row;
}

std::vector<FormFieldState> group_rows(const std::vector<std::string>& keys,
                                       const std::vector<std::string>& required,
                                       const Application& application,
                                       const forms::FormSchema& schema) {
  std::vector<FormFieldState> rows;
  for (const std::string& key : keys) {
    const auto held = application.fields.find(key);
    const bool present = held != application.fields.end();
    // Skips an optional key that has no value. A required key without one stays and becomes a
    // "missing" row.
    if (!present && std::find(required.begin(), required.end(), key) == required.end()) continue;
    const forms::FormField* definition = forms::find_field(schema, key);
    if (definition == nullptr) continue;
    // The pointer refers into the application's own map and is used only during this call; the row
    // receives its own strings.
    rows.push_back(describe_field_state(*definition, present ? &held->second : nullptr));
  }
  return rows;
}

FormProgress form_progress(const Application& application, const forms::FormSchema& schema) {
  const std::vector<std::string> required = application_required_fields(schema, application);
  const std::vector<std::string> missing = application_missing_fields(schema, application);
  FormProgress progress;
  for (const forms::FormGroup& group : schema.groups) {
    std::vector<FormFieldState> rows = group_rows(group.fields, required, application, schema);
    if (rows.empty()) continue;
    FormGroupProgress entry{group.key, group.label, std::move(rows)};
    // Counted from entry.rows, because the local rows were moved into the entry just above.
    entry.missing = count_states(entry.rows, {"missing"});
    entry.to_confirm = count_states(entry.rows, {"toConfirm", "candidate"});
    progress.to_confirm += entry.to_confirm;
    progress.groups.push_back(std::move(entry));
  }
  // These totals come from the full lists, not from the rows, so a required field that sits in no
  // group still counts. The total to confirm is the sum over the groups and covers displayed rows
  // only.
  progress.required = required.size();
  progress.missing = missing.size();
  progress.revision = application.revision;
  return progress;
}

}  // namespace norva::loan_application
