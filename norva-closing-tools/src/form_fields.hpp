// The field vocabulary that the closing-order form builder and its checks share: the condition
// under which a field applies (a product schema's `only_if`, handed on as a chat form field's
// `appliesWhen`), and the lists the checks derive from field objects and submitted values. How
// conditions are evaluated belongs to the order-form logic, which callers hand in.
//
// Field object: a JSON object with a string `key` (a field without one is not a declared field),
// `label`, `options` (objects with `label` and `value`) and `only_if` (object, array of objects,
// or null/absent for "always").
//
// Pure functions; any thread may call them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-json/src/value.hpp"

namespace norva::closing_tools {

enum class ConditionOperator : uint8_t { Equals, NotEquals, In, IsTrue };

struct FieldCondition {
  std::string field;  // the tested field's key; empty when none is given as text
  ConditionOperator op = ConditionOperator::Equals;
  std::optional<json::Value> value;  // none when absent
  bool operator==(const FieldCondition&) const = default;
};

// A condition object: none unless `operator` is exactly "equals", "not_equals", "in" or
// "is_true". The key is `key` when present (empty unless it is text, `field` not consulted),
// else `field` when it is text, else empty.
std::optional<FieldCondition> read_field_condition(const json::Value& condition);
// The conditions of a list that read, in order.
std::vector<FieldCondition> read_field_conditions(const json::Value::Array& conditions);

// The `key` texts of the field objects, in order.
std::vector<std::string> declared_field_keys(const json::Value::Array& fields);
// (key, field object) of each field object with a text `key`, in order.
std::vector<std::pair<std::string, const json::Value*>> keyed_fields(
    const json::Value::Array& fields);

// Whether a field's `only_if` (not null) holds under the submitted values.
using ConditionCheck =
    std::function<bool(const json::Value& only_if, const json::Value::Object& values)>;

// The submitted members (in key order) that the form may carry: each one no field declares, and
// each whose first declaring field has no `only_if` (or null) or one that `holds`.
json::Value::Object applicable_values(const json::Value::Array& fields,
                                      const json::Value::Object& values,
                                      const ConditionCheck& holds);

// The submitted keys (dotted for nested values) that no field declares, in byte order.
std::vector<std::string> undeclared_value_keys(const json::Value::Array& fields,
                                               std::vector<std::string> keys);

// The text `label`s of the first options that have one, at most `count` of them.
std::vector<std::string> option_labels(const json::Value::Array& options, size_t count);

}  // namespace norva::closing_tools
