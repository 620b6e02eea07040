// Values and keys of product order forms: key paths for nested values, a value's text and
// comparing two values, the reversible encoding of a product key as a form field key,
// and the check of one submitted value against its schema field.
//
// Pure functions; any thread may call them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "norva-json/src/value.hpp"

namespace norva::closing_tools {

// The leaf values of an object by dotted key path, in byte order of the paths; a nested object
// is walked into (an empty one adds nothing), a member whose name holds "." keeps it, so
// {"a.b": 1} and {"a": {"b": 1}} end up at the same path. Anything but an object gives an
// empty map, and a top-level member whose name is empty is skipped.
std::map<std::string, json::Value> flatten_values(const json::Value& value);

// "true"/"false", a number's JSON text, a string trimmed; none for null, arrays and objects.
std::optional<std::string> one_value_text(const json::Value& value);

// Booleans by value, numbers by their double values, anything else by one_value_text (which both
// must have).
bool values_equal(const json::Value& a, const json::Value& b);

// A product key as a form field key: ASCII letters and digits kept, "." as "__", "_" as "_u",
// any other ASCII character as "_x" and two lower-case hex digits. None for an empty key or one
// with a character outside ASCII.
std::optional<std::string> form_field_key(std::string_view key);

// The product key of a form field key: exactly what form_field_key wrote, so no two drawn keys
// read back as one product key. None for any other text: an "_x" escape must be two lower-case
// hex digits naming an ASCII character the encoder escapes (no letter, digit, "." or "_").
std::optional<std::string> decode_form_key(std::string_view key);

// A submitted value in its normal form, with the text shown for it.
struct CheckedValue {
  json::Value value;
  std::string display;
  bool operator==(const CheckedValue&) const = default;
};

// Checks one submitted value against a schema field object by its `type` ("date", "time",
// "email", "number", "select", "boolean"; anything else takes any single value as text).
// `name` is what the messages call the field.
std::variant<CheckedValue, std::string> check_form_value(const json::Value& field,
                                                         std::string_view name,
                                                         const json::Value& value);

}  // namespace norva::closing_tools
