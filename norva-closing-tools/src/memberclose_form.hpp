// The closing-order form: a product schema turned into a chat form document (strictly: a schema
// the form cannot carry faithfully is refused with a one-line reason), the check of submitted
// order values against the schema, and the "form" widget itself, pre-filled with what is known
// and, after a failed submission, flagging each field at fault.
//
// Product schema fields: objects with a text `key` (others are ignored), `label`, `type`,
// `required` (only the boolean true), `options` ({`value`, `label`}) and `only_if` (one condition
// object or an array of them; {`operator`, `key` or `field`, `value`}).
//
// Pure functions over their arguments; the form token takes the process-wide form counter.
// Any thread may call them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "norva-chat/src/records.hpp"
#include "norva-json/src/value.hpp"

namespace norva::closing_tools {

// A product's order form: the form document (form-schema format, bound to
// memberclose_place_order, fixed inputs `product_id` and `form`) and its drawn field keys, each
// with the product key it reads back to.
struct ProductForm {
  json::Value document;
  std::map<std::string, std::string> key_map;  // form key → product key
};

// The form of product `product_id` (digits, one leading "+" allowed) labelled `label`, or the
// reason it cannot be drawn.
std::variant<ProductForm, std::string> product_form_from_schema(std::string_view product_id,
                                                                std::string_view label,
                                                                const json::Value::Array& fields);

// A new form token: "f", the nanoseconds since the Unix epoch and the next value of the shared
// form counter, both in lower-case hex, without a separator.
std::string next_order_form_token();

// A group's key and label from a section name ("co_borrower" gives "co-borrower" and
// "Co borrower").
std::string group_slug(std::string_view name);
std::string group_label(std::string_view name);

// Submitted order values checked against the schema's fields.
struct OrderCheck {
  std::vector<std::pair<std::string, std::string>> rows;      // (label, shown value)
  std::vector<std::string> left_out;                          // labels given but not applying
  std::vector<std::pair<std::string, std::string>> problems;  // (key, message)
  json::Value properties = json::Value::object();             // accepted values, nested at each "."
};

// Checks `properties` (an object nested by key path; anything else gives no values).
OrderCheck check_order_properties(const json::Value::Array& fields, const json::Value& properties);

// Whether a schema field applies under the values (key → value). Unlike the form, a condition
// with an unknown or missing operator holds.
bool field_applies(const json::Value& field, const std::map<std::string, json::Value>& values);

// The order form as a "form" widget with `values` filled in and, when given, the first problem
// of each field marked; or the reason it cannot be drawn.
std::variant<chat::ChatWidget, std::string> draw_order_form(std::string_view product_id,
                                                            std::string_view label,
                                                            const json::Value::Array& fields,
                                                            const json::Value& values,
                                                            const OrderCheck* check);

}  // namespace norva::closing_tools
