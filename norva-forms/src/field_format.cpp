/*
 * Reads the small value texts of forms (numbers, dates, times, yes or no) and decides whether an
 * answer suits its field. validate_field_format finds the field and hands over to
 * check_field_value, which applies the limits common to all types and then branches by type to one
 * of the readers. A check returns a message on refusal and nothing on success, while a reader
 * returns the value or nothing. Conditions in evaluate.cpp use read_decimal and parse_yes_no as
 * well, so a change to either also changes which fields apply.
 */
#include "norva-forms/src/field_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "norva-json/src/text.hpp"

namespace norva::forms {

namespace {

// 1 to `most` ASCII digits at `pos`, moving past them.
std::optional<unsigned> read_digits(std::string_view text, size_t& pos, size_t most) {
  // A digit beyond `most` is left unread for the caller's next test to refuse: in "123:00" the
  // hours read as 12 and the "3" is then not a colon. The callers ask for six digits at most,
  // which cannot overflow `value`.
  const size_t start = pos;
  unsigned value = 0;
  while (pos < text.size() && pos - start < most && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + static_cast<unsigned>(text[pos] - '0');
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return value;
}

bool is_valid_date(std::string_view text) { return parse_iso_date(text).has_value(); }

// Hours and minutes of a 24-hour clock written as "%H:%M".
bool is_valid_time(std::string_view text) {
  size_t pos = 0;
  const auto hours = read_digits(text, pos, 2);
  // The bounds test must come before `pos++`, which steps over the colon whether or not it
  // matches. Single digits pass, so "9:5" is a valid time, while "24:00" fails the range test
  // below.
  if (!hours || pos >= text.size() || text[pos++] != ':') return false;
  const auto minutes = read_digits(text, pos, 2);
  return minutes && pos == text.size() && *hours <= 23 && *minutes <= 59;
}

std::string joined_choice_values(const FormField& field) {
  std::string out;
  for (const FormChoice& choice : field.choices) {
    if (!out.empty()) out += ", ";
    out += choice.value;
  }
  return out;
}

std::optional<std::string> check_number(const FormField& field, std::string_view value) {
  const std::string& key = field.key;
  // The value is read untrimmed, unlike dates and times, so " 5" is refused here.
  const std::optional<double> number = read_decimal(value);
  // "inf" and "nan" do read as numbers, and the finite test turns them away. NaN would slip
  // through the comparisons below, since each of them is false for it. "-0" passes as zero and is
  // refused only when the field must be positive.
  if (!number || !std::isfinite(*number) || *number < 0) {
    return fmt::format("{}: enter a non-negative number without currency symbols", key);
  }
  if (field.positive && *number == 0) return fmt::format("{}: must be greater than zero", key);
  if (field.whole && std::trunc(*number) != *number)
    return fmt::format("{}: enter a whole number", key);
  if (field.max && *number > *field.max)
    return fmt::format("{}: must be at most {}", key, plain_decimal(*field.max));
  return std::nullopt;
}

}  // namespace

// 400 bytes hold every double in fixed form: 309 digits at the largest, "0." and 324 digits at
// the smallest.
std::string plain_decimal(double value) {
  char buf[400];
  // Without a precision argument to_chars writes the shortest digits that read back to the same
  // value. It adds no terminator, so the text ends at `result.ptr`.
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, result.ptr);
}

std::optional<std::string> check_field_value(const FormField& field, std::string_view value) {
  const std::string& key = field.key;
  // The limit counts characters rather than bytes, so a text of multi-byte characters may be
  // longer than 500 bytes.
  if (value.empty() || json::char_count(value) > kMaxAnswerChars) {
    return fmt::format("{}: enter a value up to {} characters", key, kMaxAnswerChars);
  }
  // No stored answer holds one: C interfaces, SQL text and the systems an application is sent
  // to read a text only up to it.
  if (value.find('\0') != std::string_view::npos) {
    return fmt::format("{}: the value holds a NUL character", key);
  }
  switch (field.type) {
    case FieldType::Number:
    case FieldType::Money:
    case FieldType::Percent: return check_number(field, value);
    case FieldType::Select:
      // An exact comparison, with no trimming or change of case: the stored answer is later
      // compared exactly with the modes.
      for (const FormChoice& choice : field.choices) {
        if (choice.value == value) return std::nullopt;
      }
      return fmt::format("{}: use one of {}", key, joined_choice_values(field));
    case FieldType::Date:
      if (is_valid_date(json::trim_unicode(value))) return std::nullopt;
      return fmt::format("{}: use a valid YYYY-MM-DD date", key);
    case FieldType::Email:
      if (looks_like_email(value)) return std::nullopt;
      return fmt::format("{}: use an email address", key);
    case FieldType::Time:
      if (is_valid_time(json::trim_unicode(value))) return std::nullopt;
      return fmt::format("{}: use a 24-hour HH:MM time", key);
    case FieldType::Boolean:
    case FieldType::Unknown:
      if (parse_yes_no(value)) return std::nullopt;
      return fmt::format("{}: use true or false", key);
    case FieldType::Text:
    case FieldType::Phone:
    case FieldType::Vin:
    case FieldType::TaxId: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> validate_field_format(const FormSchema& schema, std::string_view key,
                                                 std::string_view value) {
  for (const FormField& field : schema.fields) {
    if (field.key == key) return check_field_value(field, value);
  }
  return fmt::format("Unsupported field: {}", key);
}

bool looks_like_email(std::string_view text) noexcept {
  const std::string_view t = json::trim_unicode(text);
  const size_t at = t.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == t.size()) return false;
  return t.find('.', at + 1) != std::string_view::npos;
}

std::optional<std::chrono::year_month_day> parse_iso_date(std::string_view text) noexcept {
  const std::string_view t = json::trim_unicode(text);
  size_t pos = 0;
  const auto year = read_digits(t, pos, 6);
  if (!year || pos >= t.size() || t[pos++] != '-') return std::nullopt;
  const auto month = read_digits(t, pos, 2);
  if (!month || pos >= t.size() || t[pos++] != '-') return std::nullopt;
  const auto day = read_digits(t, pos, 2);
  // Requiring the end of the text refuses trailing characters such as a time after the date.
  if (!day || pos != t.size() || *year < 1900) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                         std::chrono::month(*month), std::chrono::day(*day)};
  // The digits alone allow days that do not exist; this refuses 2023-02-29 and month 13. Short
  // forms such as "2024-3-5" are accepted.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::optional<bool> parse_yes_no(std::string_view text) noexcept {
  const std::string_view t = json::trim_unicode(text);
  // Only the text is lowered, so `word` must be given in lower case. The length test keeps
  // `word[i]` in range.
  auto is = [&](std::string_view word) {
    if (t.size() != word.size()) return false;
    for (size_t i = 0; i < t.size(); ++i) {
      char c = t[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i]) return false;
    }
    return true;
  };
  if (is("yes") || is("true")) return true;
  if (is("no") || is("false")) return false;
  return std::nullopt;
}

std::optional<double> read_decimal(std::string_view text) noexcept {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars takes a sign of its own; one was already taken.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  // Digits with at most one point between them and 15 digits in all (amounts, counts, rates):
  // the digits are an exact integer and 10^k an exact double, so their quotient rounds as
  // reading the whole decimal does.
  {
    constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    constexpr size_t kMaxDigits = 15;
    uint64_t digits = 0;
    size_t point = std::string_view::npos;
    size_t i = 0;
    // The loop takes up to 16 characters, room for 15 digits and a point. A 16-digit number leaves
    // `count` at 16 and goes on to from_chars, as does an exponent, or a point at either end.
    for (; i < text.size() && i <= kMaxDigits; ++i) {
      const char c = text[i];
      if (c >= '0' && c <= '9') {
        digits = digits * 10 + static_cast<uint64_t>(c - '0');
      } else if (c == '.' && point == std::string_view::npos && i != 0) {
        point = i;
      } else {
        break;
      }
    }
    const size_t count = point == std::string_view::npos ? i : i - 1;
    if (i == text.size() && count <= kMaxDigits && point != i - 1) {
      // For "12.50" `digits` is 1250, `i` is 5 and `point` is 2, so `fraction` is 5 - 1 - 2 = 2
      // and the value is 1250 / 100 = 12.5.
      const size_t fraction = point == std::string_view::npos ? 0 : i - 1 - point;
      const double value = static_cast<double>(digits) / kPow10[fraction];
      return negative ? -value : value;
    }
  }
  double value = 0;
  const auto result =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // from_chars stops at the first character it cannot use, so "1,000" ends at the comma and is
  // refused. This comes before the range test so that "1e999x" is refused too, rather than read as
  // infinity.
  if (result.ptr != text.data() + text.size()) return std::nullopt;
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: the infinity or zero that a decimal reader gives.
    const std::string copy(text);
    value = std::strtod(copy.c_str(), nullptr);
  } else if (result.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

bool matches_allowed_number(std::span<const double> rates, double number) noexcept {
  for (const double rate : rates) {
    // The tolerance absorbs binary rounding: 0.1 + 0.2 matches 0.3. NaN matches nothing.
    if (std::fabs(rate - number) < 1e-9) return true;
  }
  return false;
}

std::optional<uint64_t> parse_u64_text(std::string_view text) noexcept {
  // 18 digits stay below 10^18, so the sum below cannot overflow 64 bits.
  if (text.empty() || text.size() > 18) return std::nullopt;
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

std::optional<std::string> field_for_role(const FormSchema& schema, std::string_view role) {
  const auto it = schema.roles.find(role);
  if (it == schema.roles.end()) return std::nullopt;
  // Returns a copy, so the result does not depend on the schema staying alive.
  return it->second;
}

}  // namespace norva::forms
