/*
 * Normalises submitted form values and translates product keys to form keys and back.
 * check_form_value first reduces a value to one text through one_value_text, then branches on the
 * field's type; each branch yields a normal form with its display text or a message ready to show.
 * values_equal rests on the same reduction unless both sides are booleans or both are numbers.
 * form_field_key and decode_form_key are a pair, so a change to an escape has to be made in both.
 */
#include "norva-closing-tools/src/form_values.hpp"

#include <fmt/format.h>

#include <cmath>

#include "norva-closing-tools/src/form_fields.hpp"
#include "norva-forms/src/field_format.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/ascii_case.hpp"

namespace norva::closing_tools {

namespace {

using json::Value;

// Arrays and nulls count as leaves. Only the top level skips empty names, so {"a": {"": 1}} lands
// at the path "a.".
void flatten_into(const Value::Object& object, const std::string& prefix,
                  std::map<std::string, Value>& out) {
  for (const auto& [name, member] : object) {
    const std::string path = prefix.empty() ? std::string(name.view()) : prefix + "." + name.str();
    if (const Value::Object* nested = member.as_object()) {
      flatten_into(*nested, path, out);
    } else {
      // If two routes lead to the same path, the one visited later replaces the earlier.
      out.insert_or_assign(path, member);
    }
  }
}

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Upper-case digits give -1. The encoder writes lower case, and taking both would let two form
// keys decode to one product key.
int lower_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Hours and minutes of a 24-hour clock, "%H:%M", written back with two digits each.
std::optional<std::string> read_time(std::string_view text) {
  const std::string_view t = json::trim_unicode(text);
  const size_t colon = t.find(':');
  // One digit is enough on either side, so "9:5" becomes "09:05". The two-character limits turn
  // away seconds and am/pm suffixes, and keep both numbers below 100 while they are summed.
  if (colon == std::string_view::npos || colon == 0 || colon > 2) return std::nullopt;
  const std::string_view hours = t.substr(0, colon);
  const std::string_view minutes = t.substr(colon + 1);
  if (minutes.empty() || minutes.size() > 2) return std::nullopt;
  int h = 0;
  int m = 0;
  for (char c : hours) {
    if (c < '0' || c > '9') return std::nullopt;
    h = h * 10 + (c - '0');
  }
  for (char c : minutes) {
    if (c < '0' || c > '9') return std::nullopt;
    m = m * 10 + (c - '0');
  }
  if (h > 23 || m > 59) return std::nullopt;
  return fmt::format("{:02}:{:02}", h, m);
}

// Three passes over the options, strictest first: equal value, value text ignoring ASCII case,
// then label ignoring ASCII case. A value match therefore beats a label match on an earlier
// option: with {value "a", label "B"} before {value "b", label "C"}, submitting "b" picks the
// second.
std::variant<CheckedValue, std::string> check_select(const Value& field, std::string_view name,
                                                     const Value& value, const std::string& text) {
  const Value* options_member = field.find("options");
  const Value::Array* options = options_member ? options_member->as_array() : nullptr;
  // Stands in for a missing or non-array `options`, so such a field falls through to the error
  // message with no labels. It must outlive the reference below.
  const Value::Array none;
  const Value::Array& list = options ? *options : none;
  // Returns the option's own value, not the submitted one: "3" sent for an option whose value is
  // the number 3 comes back as the number. Without a text label the submitted text is displayed.
  auto chosen = [&](const Value& option) -> CheckedValue {
    const Value* option_value = option.find("value");
    const Value* label = option.find("label");
    return {option_value ? *option_value : Value(),
            label && label->is_string() ? label->as_string()->str() : text};
  };
  for (const Value& option : list) {
    const Value* option_value = option.find("value");
    if (option_value && values_equal(*option_value, value)) return chosen(option);
  }
  for (const Value& option : list) {
    const Value* option_value = option.find("value");
    if (!option_value) continue;
    const std::optional<std::string> option_text = one_value_text(*option_value);
    if (option_text && platform::ascii_iequal(*option_text, text)) return chosen(option);
  }
  for (const Value& option : list) {
    const Value* label = option.find("label");
    if (label && label->is_string() && platform::ascii_iequal(label->as_string()->view(), text)) {
      return chosen(option);
    }
  }
  const std::vector<std::string> labels = option_labels(list, 12);
  // The ellipsis appears whenever fewer labels than options are listed, which includes options
  // that have no text label as well as lists longer than twelve.
  return fmt::format("{} must be one of the form's options ({}{}), not \"{}\".", name,
                     fmt::join(labels, ", "), labels.size() < list.size() ? ", \u2026" : "", text);
}

}  // namespace

std::map<std::string, json::Value> flatten_values(const json::Value& value) {
  std::map<std::string, Value> out;
  const Value::Object* object = value.as_object();
  if (object == nullptr) return out;
  for (const auto& [name, member] : *object) {
    if (name.empty()) continue;
    if (const Value::Object* nested = member.as_object()) {
      flatten_into(*nested, name.str(), out);
    } else {
      out.insert_or_assign(name.str(), member);
    }
  }
  return out;
}

std::optional<std::string> one_value_text(const json::Value& value) {
  // Tests whether there is a boolean, not whether it is true, so false still yields "false".
  if (const std::optional<bool> b = value.as_bool()) return *b ? "true" : "false";
  if (value.is_number()) return json::to_string(value);
  if (const json::String* s = value.as_string()) return std::string(json::trim_unicode(s->view()));
  return std::nullopt;
}

// Mixed kinds compare by text: the number 1 equals "1" but not "1.0", and true equals "true". Two
// nulls are not equal, because neither has a text.
bool values_equal(const json::Value& a, const json::Value& b) {
  if (a.is_bool() && b.is_bool()) return a.as_bool() == b.as_bool();
  if (a.is_number() && b.is_number()) return a.as_f64() == b.as_f64();
  const std::optional<std::string> x = one_value_text(a);
  const std::optional<std::string> y = one_value_text(b);
  return x && y && *x == *y;
}

std::optional<std::string> form_field_key(std::string_view key) {
  if (key.empty()) return std::nullopt;
  std::string out;
  // For example "a.b_c-d" becomes "a__b_uc_x2dd". Since a bare "_" is never written, an underscore
  // in the output marks the start of an escape or belongs to one.
  for (char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return std::nullopt;
    if (is_alnum(c)) {
      out += c;
    } else if (c == '.') {
      out += "__";
    } else if (c == '_') {
      out += "_u";
    } else {
      out += fmt::format("_x{:02x}", byte);
    }
  }
  return out;
}

std::optional<std::string> decode_form_key(std::string_view key) {
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    if (key[i] != '_') {
      out += key[i];
      continue;
    }
    // An underscore at the very end is an unfinished escape.
    if (i + 1 >= key.size()) return std::nullopt;
    const char kind = key[++i];
    if (kind == '_') {
      out += '.';
    } else if (kind == 'u') {
      out += '_';
    } else if (kind == 'x') {
      // `i` stands on the "x" here, so the two digits sit at i + 1 and i + 2 and both must exist.
      if (i + 2 >= key.size()) return std::nullopt;
      const int high = lower_hex(key[i + 1]);
      const int low = lower_hex(key[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      const char c = static_cast<char>(high * 16 + low);
      // The encoder leaves letters and digits bare and has shorter escapes for "." and "_", so
      // "_x61" would be a second spelling of "a".
      if (high >= 8 || is_alnum(c) || c == '.' || c == '_') return std::nullopt;
      out += c;
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::variant<CheckedValue, std::string> check_form_value(const json::Value& field,
                                                         std::string_view name,
                                                         const json::Value& value) {
  const std::optional<std::string> read = one_value_text(value);
  if (!read) return fmt::format("{} must be a single value.", name);
  const std::string& text = *read;
  const Value* type_member = field.find("type");
  // A missing or non-text type becomes "string", which has no branch below and reaches the final
  // return as trimmed text.
  const std::string_view type =
      type_member && type_member->is_string() ? type_member->as_string()->view() : "string";

  if (type == "date") {
    if (const auto date = forms::parse_iso_date(text)) {
      const std::string canonical =
          fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date->year()),
                      static_cast<unsigned>(date->month()), static_cast<unsigned>(date->day()));
      return CheckedValue{Value(canonical), canonical};
    }
    return fmt::format("{} must be a date as YYYY-MM-DD (got \"{}\").", name, text);
  }
  if (type == "time") {
    if (const auto time = read_time(text)) return CheckedValue{Value(*time), *time};
    return fmt::format("{} must be a 24-hour time as HH:MM (got \"{}\").", name, text);
  }
  if (type == "email") {
    if (forms::looks_like_email(text)) return CheckedValue{Value(text), text};
    return fmt::format("{} must be an email address (got \"{}\").", name, text);
  }
  if (type == "number") {
    // Commas, dollar signs and spaces are removed wherever they stand: "$1,250.00" is read as
    // 1250.00 and stored as the integer 1250, while the display keeps the text as typed.
    std::string bare;
    for (char c : text) {
      if (c != ',' && c != '$' && c != ' ') bare += c;
    }
    const std::optional<double> number = forms::read_decimal(bare);
    if (!number || !std::isfinite(*number)) {
      return fmt::format("{} must be a number (got \"{}\").", name, text);
    }
    // Below 1e15 a double holds whole numbers exactly and the cast to long long cannot overflow.
    // Larger or fractional numbers stay doubles.
    if (std::fabs(*number) < 1e15 && std::trunc(*number) == *number) {
      return CheckedValue{Value(static_cast<long long>(*number)), text};
    }
    return CheckedValue{Value(*number), text};
  }
  // Passes the raw value along with its text, because the first pass compares numbers and booleans
  // by kind.
  if (type == "select") return check_select(field, name, value, text);
  if (type == "boolean") {
    if (const std::optional<bool> yes = forms::parse_yes_no(text)) {
      return CheckedValue{Value(*yes), *yes ? "Yes" : "No"};
    }
    return fmt::format("{} is a yes or no question (got \"{}\").", name, text);
  }
  // Types without a branch of their own end here. Whether a field is required is not decided in
  // this function.
  return CheckedValue{Value(text), text};
}

}  // namespace norva::closing_tools
