// The closing-order field vocabulary: conditions as read, declared keys, the submitted values a
// form carries, undeclared keys and option labels.
#include <gtest/gtest.h>

#include "norva-closing-tools/src/form_fields.hpp"
#include "norva-json/src/readers.hpp"

namespace norva::closing_tools {
namespace {

// A condition is read when its operator is one of the known strings in exact case. Any other
// operator, a missing one or a number gives nullopt for the whole condition, even when the key is
// good.
TEST(FormFields, ConditionsRead) {
  using Op = ConditionOperator;
  // An absent value and a JSON null stay apart: "equals" without a value holds nullopt, while
  // "not_equals" with null holds json::Value(). The name comes from "key", or from "field" when
  // there is no "key"; a "key" of the wrong type (7) gives an empty name and does not fall back to
  // "field".
  const std::pair<std::string_view, std::optional<FieldCondition>> cases[] = {
      {R"({"operator":"equals","key":"state","value":"TX"})",
       FieldCondition{"state", Op::Equals, json::Value("TX")}},
      {R"({"operator":"is_true","key":"rush"})", FieldCondition{"rush", Op::IsTrue, std::nullopt}},
      {R"({"operator":"in","field":"amount","value":[1,2]})",
       FieldCondition{"amount", Op::In, json::parse("[1,2]")}},
      {R"({"operator":"not_equals","key":7,"field":"amount","value":null})",
       FieldCondition{"", Op::NotEquals, json::Value()}},
      {R"({"operator":"equals"})", FieldCondition{"", Op::Equals, std::nullopt}},
      {R"({"operator":"EQUALS","key":"a"})", std::nullopt},
      {R"({"operator":"contains","key":"a"})", std::nullopt},
      {R"({"key":"a"})", std::nullopt},
      {R"({"operator":1,"key":"a"})", std::nullopt},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(read_field_condition(json::parse(text)), want) << text;
  // The list reader leaves out an entry it cannot read and keeps the rest, so "nope" is dropped
  // and one condition remains.
  const json::Value list = json::parse(R"([{"operator":"nope"},{"operator":"in","key":"b"}])");
  const std::vector<FieldCondition> read = read_field_conditions(*list.as_array());
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].field, "b");
}

TEST(FormFields, ValuesKeysAndLabels) {
  // Six entries, four with a string key: "rush" is declared twice, one entry has no key and one
  // has the number 7.
  const json::Value fields = json::parse(
      R"([{"key":"rush","label":"Rush"},)"
      R"({"key":"rushDate","label":"Rush date","only_if":{"operator":"is_true","key":"rush"}},)"
      R"({"key":"notes","only_if":null},{"label":"no key"},{"key":7},)"
      R"({"key":"rush","label":"Second rush"}])");
  const json::Value::Array& list = *fields.as_array();
  // Declared keys keep the form's order and their duplicates.
  EXPECT_EQ(declared_field_keys(list),
            (std::vector<std::string>{"rush", "rushDate", "notes", "rush"}));
  const auto keyed = keyed_fields(list);
  ASSERT_EQ(keyed.size(), 4u);
  EXPECT_EQ(keyed[1].first, "rushDate");
  // The pairs point into the list itself and copy nothing, so `fields` has to outlive `keyed`.
  EXPECT_EQ(keyed[1].second, &list[1]);

  // The stand-in order-form logic: an is_true condition holds when its field is true.
  const ConditionCheck holds = [](const json::Value& only_if, const json::Value::Object& values) {
    // The result is dereferenced unchecked, so the check needs a readable condition, as the one on
    // rushDate is.
    const auto condition = read_field_condition(only_if);
    const auto it = values.find(condition->field);
    return it != values.end() && it->second.as_bool() == std::optional<bool>(true);
  };
  const json::Value submitted =
      json::parse(R"({"rush":false,"rushDate":"2025-02-01","notes":"n","extra":1})");
  // With rush false the conditional rushDate is dropped. The null only_if of "notes" counts as no
  // condition, and the undeclared "extra" passes through.
  EXPECT_EQ(json::Value(applicable_values(list, *submitted.as_object(), holds)),
            json::parse(R"({"rush":false,"notes":"n","extra":1})"));
  const json::Value rushed = json::parse(R"({"rush":true,"rushDate":"2025-02-01"})");
  EXPECT_EQ(json::Value(applicable_values(list, *rushed.as_object(), holds)), rushed);

  // The answer is sorted: "zeta" is given first but comes back after "addr.city".
  EXPECT_EQ(undeclared_value_keys(list, {"zeta", "notes", "addr.city", "rush"}),
            (std::vector<std::string>{"addr.city", "zeta"}));

  json::Value::Array options;
  for (int i = 1; i <= 20; ++i) {
    json::Value::Object option;
    if (i != 3) option.insert_or_assign("label", json::Value("o" + std::to_string(i)));
    option.insert_or_assign("value", json::Value(i));
    options.push_back(json::Value(std::move(option)));
  }
  // The limit counts labels, not options: the third option has none and is skipped, so the twelfth
  // label is o13.
  const std::vector<std::string> labels = option_labels(options, 12);
  ASSERT_EQ(labels.size(), 12u);
  EXPECT_EQ(labels[1], "o2");
  EXPECT_EQ(labels[2], "o4");
  EXPECT_EQ(labels.back(), "o13");
}

}  // namespace
}  // namespace norva::closing_tools
