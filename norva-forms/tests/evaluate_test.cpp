// Evaluating a checked form: modes, conditions, which fields apply, what is required and missing;
// and the sensitive keys of a form text.
#include <gtest/gtest.h>

#include "norva-forms/src/evaluate.hpp"
#include "norva-forms/src/validate.hpp"

namespace norva::forms {
namespace {

// A loan form: the mode field "intent", fields required in modes, a requirement narrowed by the
// collateral, and a co-signer's name that applies only when there is a co-signer.
const FormSchema& loan_form() {
  // Built on the first call and shared through a const reference, so a test that needs a variant
  // copies it. `requires` names the two features used by the co-signer's condition; the equals
  // inside requiredWhen needs no entry.
  static const FormSchema form = validate_form_schema(R"({
    "format": 1, "requires": ["appliesWhen", "condition.is_true"],
    "key": "loan", "version": 1, "binding": {"record": "loan"}, "modeField": "intent",
    "fields": [
      {"key": "intent", "label": "Intent", "type": "select", "required": true,
       "choices": ["apply", "refinance", "explore"]},
      {"key": "collateral", "label": "Collateral", "type": "select",
       "required": ["apply", "refinance"], "choices": ["auto", "boat"]},
      {"key": "vin", "label": "VIN", "type": "vin", "required": true,
       "requiredWhen": {"key": "collateral", "op": "equals", "value": "auto"}},
      {"key": "payoff", "label": "Payoff", "type": "money", "required": ["refinance"]},
      {"key": "lender", "label": "Lender", "type": "text", "required": ["apply"]},
      {"key": "co_signer", "label": "Co-signer", "type": "boolean"},
      {"key": "co_name", "label": "Co-signer name", "type": "text", "required": true,
       "appliesWhen": [{"key": "co_signer", "op": "is_true"}]}
    ]})");
  return form;
}

TEST(EvaluateForm, FindFieldAndModes) {
  const FormSchema& form = loan_form();
  ASSERT_NE(find_field(form, "payoff"), nullptr);
  EXPECT_EQ(find_field(form, "payoff")->type, FieldType::Money);
  // Lookup is by exact key: "Payoff" is this field's label and differs from its key only in case,
  // yet it finds nothing.
  EXPECT_EQ(find_field(form, "Payoff"), nullptr);
  EXPECT_EQ(form_modes(form), (std::vector<std::string>{"apply", "refinance", "explore"}));
  // The select "intent" is still in the copy, so the empty list shows that `mode_field` alone
  // decides whether the form has modes.
  FormSchema without_mode = form;
  without_mode.mode_field.reset();
  EXPECT_TRUE(form_modes(without_mode).empty());
}

TEST(EvaluateForm, MissingFieldsFollowTheModeRequirementsAndConditions) {
  struct Case {
    Answers answers;
    std::vector<std::string> missing;
  };
  // Missing keys come back in form order, so vin stands before payoff. With refinance and no
  // collateral, vin's requiredWhen meets an unanswered field and fails, leaving collateral and
  // payoff; answering auto removes collateral and adds vin. A condition ignores spaces around the
  // answer, so " auto " counts, but the mode has to match a choice exactly, so " apply" is no
  // mode.
  const Case cases[] = {
      // Without a valid mode only the mode field is missing, whatever else is unanswered.
      {{}, {"intent"}},
      {{{"intent", "Apply"}}, {"intent"}},
      {{{"intent", " apply"}}, {"intent"}},
      // Refinance: collateral and payoff (refinance) are missing, lender (apply only) is not; the
      // VIN is required only while the collateral is auto.
      {{{"intent", "refinance"}}, {"collateral", "payoff"}},
      {{{"intent", "refinance"}, {"collateral", "auto"}}, {"vin", "payoff"}},
      {{{"intent", "refinance"}, {"collateral", " auto "}}, {"vin", "payoff"}},
      {{{"intent", "refinance"}, {"collateral", "boat"}}, {"payoff"}},
      {{{"intent", "apply"}, {"collateral", "boat"}}, {"lender"}},
      {{{"intent", "explore"}}, {}},
      // A present but empty answer counts as answered.
      {{{"intent", "refinance"}, {"collateral", "boat"}, {"payoff", ""}}, {}},
      // The co-signer's name applies only while the co-signer answer reads as yes.
      {{{"intent", "explore"}, {"co_signer", "Yes"}}, {"co_name"}},
      {{{"intent", "explore"}, {"co_signer", "TRUE"}}, {"co_name"}},
      {{{"intent", "explore"}, {"co_signer", "no"}}, {}},
      {{{"intent", "explore"}, {"co_signer", "maybe"}}, {}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& [k, v] : c.answers) shown += k + "=" + v + " ";
    EXPECT_EQ(missing_fields(loan_form(), c.answers), c.missing) << shown;
  }
}

// What the function is told wins over what the answers say: `answers` keeps intent at apply
// throughout, while the mode argument and the flags change from line to line.
TEST(EvaluateForm, FieldRequiredNowTakesTheModeAndTheNamedFieldsApplicability) {
  const FormSchema& form = loan_form();
  const Answers answers{{"intent", "apply"}, {"collateral", "auto"}};
  // One flag per field, in the order of `form.fields`; the positions matter below.
  const std::vector<bool> flags = applicable_fields(form, &answers);
  const FormField& vin = *find_field(form, "vin");
  const FormField& collateral = *find_field(form, "collateral");
  EXPECT_TRUE(field_required_now(form, vin, true, "apply", flags, answers));
  EXPECT_FALSE(field_required_now(form, vin, false, "apply", flags, answers))
      << "a field that does not apply";
  EXPECT_TRUE(field_required_now(form, collateral, true, "refinance", flags, answers));
  // Collateral lists apply and refinance, so explore leaves it optional; so does having no mode,
  // since an absent mode matches no entry in the list.
  EXPECT_FALSE(field_required_now(form, collateral, true, "explore", flags, answers));
  EXPECT_FALSE(field_required_now(form, collateral, true, std::nullopt, flags, answers));
  std::vector<bool> collateral_off = flags;
  // Position 1 is collateral, second in the loan form after intent; reordering the fields there
  // means changing this index.
  collateral_off[1] = false;
  EXPECT_FALSE(field_required_now(form, vin, true, "apply", collateral_off, answers))
      << "the collateral's answer counts only while the collateral applies";
}

TEST(EvaluateForm, ConditionsMatchByTheNamedFieldsType) {
  using Op = FormCondition::Op;
  // The answer is given directly: std::nullopt stands for an unanswered field, and `type` is that
  // of the field the condition names.
  struct Case {
    Op op;
    std::vector<std::string> values;
    FieldType type;
    std::optional<std::string_view> answer;
    bool holds;
  };
  // The type picks the comparison. Numeric types compare values, so 1e2 equals 100 while $100 is
  // no number and equals nothing; text compares characters once outer spaces are gone, so 100.0
  // differs from 100. A boolean answer is read as yes or no, and "maybe" equals neither. An
  // unanswered field fails Equals, In and IsTrue but satisfies NotEquals.
  const Case cases[] = {
      {Op::Equals, {"100"}, FieldType::Money, "100.0", true},
      {Op::Equals, {"100"}, FieldType::Money, " 100 ", true},
      {Op::Equals, {"100"}, FieldType::Percent, "1e2", true},
      {Op::Equals, {"100"}, FieldType::Number, "100.000000001", false},
      {Op::Equals, {"100"}, FieldType::Number, "$100", false},
      {Op::Equals, {"100"}, FieldType::Text, " 100 ", true},
      {Op::Equals, {"100"}, FieldType::Text, "100.0", false},
      {Op::Equals, {"auto"}, FieldType::Select, "Auto", false},
      {Op::Equals, {"yes"}, FieldType::Boolean, "TRUE", true},
      {Op::Equals, {"yes"}, FieldType::Boolean, "Yes", true},
      {Op::Equals, {"yes"}, FieldType::Boolean, "true", true},
      {Op::Equals, {"yes"}, FieldType::Boolean, "maybe", false},
      {Op::Equals, {"no"}, FieldType::Boolean, "maybe", false},
      {Op::Equals, {"no"}, FieldType::Boolean, " False ", true},
      {Op::Equals, {"auto"}, FieldType::Select, std::nullopt, false},
      {Op::In, {"auto", "boat"}, FieldType::Select, "boat", true},
      {Op::In, {"auto", "boat"}, FieldType::Select, "plane", false},
      {Op::In, {"auto", "boat"}, FieldType::Select, std::nullopt, false},
      {Op::NotEquals, {"auto"}, FieldType::Select, std::nullopt, true},
      {Op::NotEquals, {"auto"}, FieldType::Select, "auto", false},
      {Op::NotEquals, {"auto"}, FieldType::Select, "boat", true},
      {Op::IsTrue, {}, FieldType::Boolean, "Yes", true},
      {Op::IsTrue, {}, FieldType::Boolean, "no", false},
      {Op::IsTrue, {}, FieldType::Boolean, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const FormCondition condition{"k", c.op, c.values};
    EXPECT_EQ(condition_holds(condition, c.type, c.answer), c.holds)
        << static_cast<int>(c.op) << " " << c.values.front() << " / "
        << c.answer.value_or("(none)");
  }
}

// Applicability runs down a chain: b depends on a, while c and d test b in opposite ways, so
// together they show how b's answer is seen once b itself drops out.
TEST(EvaluateForm, AFieldNamingOneThatDoesNotApplySeesItUnanswered) {
  const FormSchema form = validate_form_schema(R"({
    "format": 1, "requires": ["appliesWhen", "condition.is_true", "condition.not_equals"],
    "key": "chain", "version": 1, "binding": {"tool": "t"},
    "fields": [
      {"key": "a", "label": "A", "type": "boolean"},
      {"key": "b", "label": "B", "type": "boolean", "appliesWhen": [["a", "is_true"]]},
      {"key": "c", "label": "C", "type": "text", "appliesWhen": [["b", "is_true"]]},
      {"key": "d", "label": "D", "type": "text", "appliesWhen": [["b", "not_equals", "yes"]]}
    ]})");
  struct Case {
    std::optional<Answers> answers;
    std::vector<bool> flags;
  };
  // Flags are in the order a, b, c, d. In the last case a is no, so b's stored yes is ignored: c
  // fails is_true, and d passes not_equals because an unanswered field differs from yes.
  const Case cases[] = {
      {std::nullopt, {true, false, false, true}},
      {Answers{{"a", "yes"}, {"b", "yes"}}, {true, true, true, false}},
      // b holds "yes" but does not apply: c and d see it unanswered.
      {Answers{{"a", "no"}, {"b", "yes"}}, {true, false, false, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(applicable_fields(form, c.answers ? &*c.answers : nullptr), c.flags);
  }
}

TEST(FormSensitiveKeys, ReadFromTheRawText) {
  struct Case {
    std::string text;
    std::vector<std::string> keys;
  };
  // In the long case ssn is listed for its type, trimmed and compared without case, although its
  // sensitive is false; a and b because null and "no" are not a plain false; d for its parent. The
  // key 5 is not a text and the entry 7 not an object, so both are skipped. The second a is listed
  // again: callers can get duplicates.
  const Case cases[] = {
      {"not json", {}},
      {R"({"fields":{"key":"ssn","sensitive":true}})", {}},
      {R"({"fields":[
          {"key":"ssn","sensitive":false,"type":" Tax-ID "},
          {"key":"a","sensitive":null}, {"key":"b","sensitive":"no"}, {"key":"c","sensitive":false},
          {"key":5,"sensitive":true}, 7, {"key":"d","parent":"TAX-ID","type":"itin"},
          {"key":"e","type":"text"}, {"key":"a","sensitive":true}]})",
       {"ssn", "a", "b", "d", "a"}},
      // Not checked: a form that fails validation still names its sensitive keys.
      {R"({"format":9,"fields":[{"key":"bad-key","type":"tax-id"}]})", {"bad-key"}},
  };
  for (const Case& c : cases) EXPECT_EQ(form_sensitive_keys(c.text), c.keys) << c.text;
}

}  // namespace
}  // namespace norva::forms
