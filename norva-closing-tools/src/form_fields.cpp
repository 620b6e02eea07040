/*
 * Turns loosely shaped JSON form fields into typed conditions, key lists and filtered values.
 * Entries without a text key are passed over rather than reported. Lookups of a field by key
 * settle on its first declaration, so filtering and the undeclared-key check agree on what counts
 * as declared. Whether a condition holds is left to the caller's callback; the code here only
 * picks which condition to ask about.
 */
#include "norva-closing-tools/src/form_fields.hpp"

#include <algorithm>
#include <array>

namespace norva::closing_tools {

namespace {

// Matched exactly, case included. An operator missing from this table makes the whole condition
// unreadable; there is no default.
constexpr std::array<std::pair<std::string_view, ConditionOperator>, 4> kOperators{{
    {"equals", ConditionOperator::Equals},
    {"not_equals", ConditionOperator::NotEquals},
    {"in", ConditionOperator::In},
    {"is_true", ConditionOperator::IsTrue},
}};

// Null both for an absent member and for one that is not text, so callers treat the two alike.
const json::String* text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v ? v->as_string() : nullptr;
}

// When two fields share a key the earlier one wins, and the later one's only_if is never looked
// at.
const json::Value* first_declaring(const json::Value::Array& fields, std::string_view key) {
  for (const json::Value& field : fields) {
    const json::String* k = text_member(field, "key");
    if (k && k->view() == key) return &field;
  }
  return nullptr;
}

}  // namespace

std::optional<FieldCondition> read_field_condition(const json::Value& condition) {
  const json::String* op = text_member(condition, "operator");
  if (!op) return std::nullopt;
  const auto known = std::find_if(kOperators.begin(), kOperators.end(),
                                  [&](const auto& entry) { return entry.first == op->view(); });
  if (known == kOperators.end()) return std::nullopt;
  FieldCondition out;
  out.op = known->second;
  if (const json::Value* key = condition.find("key")) {
    if (const json::String* text = key->as_string()) out.field = std::string(text->view());
  } else if (const json::String* field = text_member(condition, "field")) {
    out.field = std::string(field->view());
  }
  // An explicit null is kept as a value, which stays distinct from no value at all.
  if (const json::Value* value = condition.find("value")) out.value = *value;
  return out;
}

std::vector<FieldCondition> read_field_conditions(const json::Value::Array& conditions) {
  std::vector<FieldCondition> out;
  for (const json::Value& c : conditions) {
    // Unreadable conditions are dropped, so positions in the result need not match positions in
    // the input.
    if (auto read = read_field_condition(c)) out.push_back(std::move(*read));
  }
  return out;
}

std::vector<std::string> declared_field_keys(const json::Value::Array& fields) {
  std::vector<std::string> out;
  for (const json::Value& field : fields) {
    if (const json::String* key = text_member(field, "key")) out.emplace_back(key->view());
  }
  return out;
}

// The pointers refer to elements of `fields`, so that array must outlive the result and stay
// unresized. A repeated key gets one entry per field.
std::vector<std::pair<std::string, const json::Value*>> keyed_fields(
    const json::Value::Array& fields) {
  std::vector<std::pair<std::string, const json::Value*>> out;
  for (const json::Value& field : fields) {
    if (const json::String* key = text_member(field, "key")) out.emplace_back(key->view(), &field);
  }
  return out;
}

json::Value::Object applicable_values(const json::Value::Array& fields,
                                      const json::Value::Object& values,
                                      const ConditionCheck& holds) {
  json::Value::Object out;
  for (const json::Member& member : values) {
    const json::Value* field = first_declaring(fields, member.first.view());
    const json::Value* only_if = field ? field->find("only_if") : nullptr;
    // The callback sees everything submitted, not the filtered set, so a value dropped here can
    // still satisfy another field's condition and the order of members does not matter.
    if (only_if && !only_if->is_null() && !holds(*only_if, values)) continue;
    out.insert_or_assign(member.first.view(), member.second);
  }
  return out;
}

std::vector<std::string> undeclared_value_keys(const json::Value::Array& fields,
                                               std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  // A non-null pointer means declared, and the key goes. Repeats of an undeclared key all stay.
  std::erase_if(keys, [&](const std::string& key) { return first_declaring(fields, key); });
  return keys;
}

std::vector<std::string> option_labels(const json::Value::Array& options, size_t count) {
  std::vector<std::string> out;
  for (const json::Value& option : options) {
    // Counts labels collected, not options visited, so options without a label use up none of the
    // allowance.
    if (out.size() >= count) break;
    if (const json::String* label = text_member(option, "label")) out.emplace_back(label->view());
  }
  return out;
}

}  // namespace norva::closing_tools
