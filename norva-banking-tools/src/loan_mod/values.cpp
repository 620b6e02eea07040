/*
 * Turns loosely written tool arguments into one normal text per field type, and normal texts back
 * into display form. read_modification_values first flattens the JSON members to texts;
 * check_loan_mod_field then finds a member's field, rewrites the text through normalized and only
 * afterwards applies the form's own check. Numeric fields pass through clean_number_text, which
 * strips the signs and grouping that parse_money_amount does not accept. No state is kept, and a
 * refused value comes back as a message or as none.
 */
#include "norva-banking-tools/src/loan_mod/values.hpp"

#include <charconv>

#include <fmt/format.h>

#include "norva-forms/src/evaluate.hpp"
#include "norva-forms/src/field_format.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::banking_tools {

namespace {

// True for an empty text as well, so callers that need at least one digit test for emptiness
// themselves.
bool all_digits(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// std::from_chars does not accept a leading "+", so one is removed first; "+7" gives 7 and "++7"
// is refused by the digit test. A number beyond 64 bits comes back as an error from from_chars and
// gives none.
std::optional<uint64_t> plus_digits(std::string_view text) noexcept {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !all_digits(text)) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ascii_iequal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Writes no trailing zeros, matching what clean_number_text produces: 150000 cents give "1500",
// 150050 give "1500.5" and 150005 give "1500.05". The two-digit padding keeps the last case from
// reading as 1500.5.
std::string money_value_text(Cents cents) {
  const std::string whole = decimal_text(cents / 100);
  const unsigned rest = static_cast<unsigned>(cents % 100);
  if (rest == 0) return whole;
  if (rest % 10 == 0) return fmt::format("{}.{}", whole, rest / 10);
  return fmt::format("{}.{:02}", whole, rest);
}

// `refusal` is written only when the result is none. Money takes two steps, so that its text is
// rounded to cents: "$1,500.505" is cleaned to "1500.505", read as 150051 cents and written as
// "1500.51".
std::optional<std::string> normalized(const forms::FormField& field, std::string_view value,
                                      std::string& refusal) {
  const std::string& label = field.label;
  switch (field.type) {
    case forms::FieldType::Number:
      if (std::optional<std::string> number = clean_number_text(value)) return number;
      refusal = fmt::format("{} needs a number, without a $ or %.", label);
      return std::nullopt;
    case forms::FieldType::Money: {
      const std::optional<std::string> number = clean_number_text(value);
      const std::optional<Cents> cents = number ? parse_money_amount(*number) : std::nullopt;
      if (cents) return money_value_text(*cents);
      refusal = fmt::format("{} needs a dollar amount, like 180000 or 1,500.50.", label);
      return std::nullopt;
    }
    case forms::FieldType::Percent: {
      const std::optional<std::string> number = clean_number_text(value);
      const size_t point = number ? number->find('.') : std::string::npos;
      // Places are counted after cleaning, which has already dropped trailing zeros: "7.250000"
      // passes as "7.25", while "7.12345" has 5 places and is refused.
      if (number && (point == std::string::npos || number->size() - point - 1 <= 4)) return number;
      refusal = fmt::format("{} needs a number, to at most 4 places.", label);
      return std::nullopt;
    }
    case forms::FieldType::Select: {
      const std::string_view trimmed = json::trim_unicode(value);
      for (const forms::FormChoice& choice : field.choices) {
        // The model may answer with the label or the value, in any ASCII case. The stored value is
        // returned either way, because display_field_value later compares it exactly.
        if (ascii_iequal(trimmed, choice.value) || ascii_iequal(trimmed, choice.label)) {
          return choice.value;
        }
      }
      std::string labels;
      for (const forms::FormChoice& choice : field.choices) {
        if (!labels.empty()) labels += ", ";
        labels += choice.label;
      }
      refusal = fmt::format("{} needs to be one of: {}.", label, labels);
      return std::nullopt;
    }
    case forms::FieldType::Date:
      if (const std::optional<std::chrono::year_month_day> date = forms::parse_iso_date(value)) {
        return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date->year()),
                           static_cast<unsigned>(date->month()),
                           static_cast<unsigned>(date->day()));
      }
      refusal = fmt::format("{} needs a date as YYYY-MM-DD.", label);
      return std::nullopt;
    case forms::FieldType::Boolean:
      if (const std::optional<bool> yes = forms::parse_yes_no(value)) {
        return std::string(*yes ? "true" : "false");
      }
      refusal = fmt::format("{} needs a yes or no.", label);
      return std::nullopt;
    default: return collapse_whitespace(value);
  }
}

}  // namespace

std::optional<uint64_t> read_loan_number(const json::Value& arguments) {
  const json::Value* loan = arguments.is_object() ? arguments.find("loan") : nullptr;
  if (loan == nullptr) return std::nullopt;
  if (loan->is_number()) {
    const std::string text = json::to_string(*loan);
    // Testing the written number turns away a minus sign, a decimal point or an exponent;
    // plus_digits then only has the 64-bit range left to enforce.
    if (!all_digits(text)) return std::nullopt;
    return plus_digits(text);
  }
  if (const json::String* text = loan->as_string()) return plus_digits(json::trim_unicode(*text));
  return std::nullopt;
}

std::variant<FieldValues, std::string> read_modification_values(const json::Value* member,
                                                                std::string_view name) {
  FieldValues values;
  // An absent member means that nothing was submitted, which is not an error; a member of the
  // wrong type is refused below.
  if (member == nullptr) return values;
  const json::Value::Object* object = member->as_object();
  if (object == nullptr) return fmt::format("`{}` needs to be an object of field names.", name);
  for (const json::Member& m : *object) {
    const json::Value& v = m.second;
    if (v.is_bool()) {
      values.insert_or_assign(std::string(m.first), v.as_bool().value() ? "true" : "false");
    } else if (v.is_number()) {
      values.insert_or_assign(std::string(m.first), json::to_string(v));
    } else if (const json::String* text = v.as_string()) {
      const std::string_view trimmed = json::trim_unicode(*text);
      if (trimmed.empty()) {
        // A blank text counts as not submitted. If a name is repeated, a later blank also removes
        // the earlier value, so the last occurrence decides.
        values.erase(std::string(m.first));
      } else {
        values.insert_or_assign(std::string(m.first), std::string(trimmed));
      }
    } else {
      // Null, arrays and nested objects end up here, and one of them refuses the whole set, not
      // just its own member.
      return fmt::format("`{}` needs to be a string, number, or yes/no.", m.first);
    }
  }
  return values;
}

std::optional<Cents> parse_money_amount(std::string_view text) {
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // The fraction may be empty, so "12" and "12." both pass, but ".5" does not. The 13-digit cap
  // keeps the amount below 10^15 cents before rounding.
  if (whole.empty() || whole.size() > 13 || !all_digits(whole) || !all_digits(fraction)) {
    return std::nullopt;
  }
  Cents cents = 0;
  for (const char c : whole) cents = cents * 10 + static_cast<unsigned>(c - '0');
  cents *= 100;
  if (fraction.size() > 0) cents += 10 * static_cast<unsigned>(fraction[0] - '0');
  if (fraction.size() > 1) cents += static_cast<unsigned>(fraction[1] - '0');
  // Only the third decimal decides the rounding and later ones are ignored: "12.345" gives 1235
  // and "12.3449" gives 1234. Adding to the total lets the carry reach the dollars, so "12.995"
  // gives 1300.
  if (fraction.size() > 2 && fraction[2] >= '5') cents += 1;
  return cents;
}

std::string percent_text(std::string_view text) {
  const std::optional<double> number = forms::read_decimal(text);
  if (!number || !std::isfinite(*number)) return fmt::format("{}%", text);
  // Never an exponent, so 1e-7 is 0.0000001 and not a rounded 0.
  std::string out = forms::plain_decimal(*number);
  // Zeros are dropped only behind a decimal point; without this test "10" would turn into "1".
  if (out.find('.') != std::string::npos) {
    while (out.ends_with('0')) out.pop_back();
    if (out.ends_with('.')) out.pop_back();
  }
  return out + "%";
}

std::optional<size_t> parse_choice_reference(char letter, std::string_view text, size_t count) {
  if (text.empty() || text[0] != letter) return std::nullopt;
  const std::optional<uint64_t> n = plus_digits(text.substr(1));
  // Positions are 1-based in the text and 0-based in the result. With a count of 3, "c3" gives 2,
  // while "c0" and "c4" give none.
  if (!n || *n < 1 || *n > count) return std::nullopt;
  return static_cast<size_t>(*n - 1);
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  std::string word;
  size_t pos = 0;
  // The space is written in front of a word and only when one precedes it, so white space at
  // either end leaves no trace.
  const auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  while (pos < text.size()) {
    const size_t start = pos;
    // Moves `pos` past one whole code point, so a multi-byte character is copied in one piece and
    // Unicode spaces are recognized.
    const uint32_t cp = json::next_code_point(text, pos);
    if (json::is_unicode_white_space(cp)) {
      flush();
    } else {
      word.append(text.substr(start, pos - start));
    }
  }
  flush();
  return out;
}

// Expects the normal text made by check_loan_mod_field. An unknown key, an unmatched choice or an
// unreadable amount falls back to the text as given; a boolean that cannot be read shows as "No".
std::string display_field_value(const forms::FormSchema& form, std::string_view key,
                                std::string_view value) {
  const forms::FormField* field = forms::find_field(form, key);
  if (field == nullptr) return std::string(value);
  switch (field->type) {
    case forms::FieldType::Money:
      if (const std::optional<Cents> cents = parse_money_amount(value)) return money_text(*cents);
      return std::string(value);
    case forms::FieldType::Percent: return percent_text(value);
    case forms::FieldType::Select:
      for (const forms::FormChoice& choice : field->choices) {
        if (choice.value == value) return choice.label;
      }
      return std::string(value);
    case forms::FieldType::Date: return date_text(value);
    case forms::FieldType::Boolean:
      return forms::parse_yes_no(value).value_or(false) ? "Yes" : "No";
    default: return std::string(value);
  }
}

std::optional<std::string> clean_number_text(std::string_view text) {
  text = json::trim_unicode(text);
  if (text.starts_with('$')) text.remove_prefix(1);
  if (text.ends_with('%')) text.remove_suffix(1);
  // Trims again because removing the signs can expose spaces, as in "$ 500" or "7 %".
  text = json::trim_unicode(text);
  const size_t point = text.find('.');
  std::string whole(text.substr(0, point));
  std::string fraction(point == std::string_view::npos ? std::string_view()
                                                       : text.substr(point + 1));
  if (whole.find(',') != std::string::npos) {
    std::string digits;
    size_t start = 0;
    bool first = true;
    for (;;) {
      const size_t comma = whole.find(',', start);
      const std::string_view group = std::string_view(whole).substr(
          start, comma == std::string::npos ? std::string::npos : comma - start);
      // The first group needs 1 to 3 characters and no leading zero, later groups exactly 3:
      // "1,500" passes, "12,34" and "0,500" do not. Characters other than digits are left to the
      // test after the loop.
      if (first ? (group.empty() || group.size() > 3 || group[0] == '0') : group.size() != 3) {
        return std::nullopt;
      }
      digits += group;
      first = false;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    whole = std::move(digits);
  }
  if (!all_digits(whole) || !all_digits(fraction) || (whole.empty() && fraction.empty())) {
    return std::nullopt;
  }
  // Leading zeros go, and an empty or all-zero whole part becomes a single "0": "007" gives "7"
  // and ".50" gives "0.5".
  const size_t nonzero = whole.find_first_not_of('0');
  whole = nonzero == std::string::npos ? "0" : whole.substr(nonzero);
  while (fraction.ends_with('0')) fraction.pop_back();
  if (fraction.empty()) return whole;
  return whole + "." + fraction;
}

FieldCheck check_loan_mod_field(const forms::FormSchema& form, std::string_view key,
                                std::string_view value) {
  const forms::FormField* field = forms::find_field(form, key);
  if (field == nullptr)
    return {std::nullopt, fmt::format("`{}` is not a field on this request.", key)};
  std::string refusal;
  std::optional<std::string> normal = normalized(*field, value, refusal);
  if (!normal) return {std::nullopt, std::move(refusal)};
  // The form's check runs on the normal text, so its limits apply to the value that will be stored
  // and not to the way it was typed.
  if (std::optional<std::string> error = forms::check_field_value(*field, *normal)) {
    return {std::nullopt, fmt::format("{}: {}", field->label, *error)};
  }
  return {std::move(normal), {}};
}

}  // namespace norva::banking_tools
