// Quick-tool forms read by the standard form reader: the standard registry reads a tool's forms
// into chips that pass the chip checks, and a form the reader refuses leaves the first rule it
// breaks (with the reader's cause) as the tool's chip error.
#include <gtest/gtest.h>

#include "norva-chat/src/chat_loop/chat_loop.hpp"
#include "norva-chat/tests/turn_fixture.hpp"

namespace norva::chat {
namespace {

using namespace testing;

// `ssn` belongs to no group, has no `required` member and never says it is sensitive. The chip
// test relies on this to show that the `tax-id` type alone makes an input sensitive.
const char* const kPaymentForm = R"({
  "$schema": "../../norva-forms/form-schema.schema.json", "format": 1,
  "key": "payment", "version": 1, "label": "Payment", "icon": "calculator",
  "placements": ["quick-tool"], "binding": {"tool": "calculate_payment"},
  "fixedInput": {"solve_for": "payment"},
  "groups": [{"key": "loan", "label": "Loan", "fields": ["amount", "term"]}],
  "fields": [
    {"key": "amount", "label": "Amount", "type": "money", "required": true, "hint": "e.g. 36000"},
    {"key": "term", "label": "Term", "type": "select", "required": true, "choices": ["36", "60"]},
    {"key": "ssn", "label": "SSN", "type": "tax-id"}
  ]})";

// The standard registry with a `calculate_payment` that offers `forms`.
ToolRegistry registry_with(std::vector<std::string> forms) {
  // The stub is filled in before the lookup below hands it out, so the registry sees the forms and
  // the schema together.
  auto tool = stub_tool("calculate_payment");
  tool->form_texts = std::move(forms);
  // The properties name the three field keys and the fixed `solve_for`, so each value the form can
  // send has an argument of that name.
  tool->schema = jv(R"({"type":"object","properties":{"amount":{},"term":{},"ssn":{},)"
                    R"("solve_for":{}}})");
  // The lookup answers for one name in its standard variant; any other request gets a null handle.
  return default_turn_config([&](std::string_view name, ToolVariant variant) -> ToolHandle {
    if (name == "calculate_payment" && variant == ToolVariant::Standard) return tool;
    return nullptr;
  });
}

TEST(QuickToolForms, TheStandardRegistryReadsAToolsFormsIntoChips) {
  const ToolRegistry registry = registry_with({kPaymentForm});
  // Checked before the chips, so that a refused form fails here with its own assertion.
  EXPECT_EQ(registry.chip_errors.count("calculate_payment"), 0u);
  ASSERT_EQ(registry.chips.at("calculate_payment").size(), 1u);
  const QuickToolChip& chip = registry.chips.at("calculate_payment")[0];
  EXPECT_EQ(chip.label, "Payment");
  EXPECT_EQ(chip.icon, "calculator");
  EXPECT_EQ(chip.fixed_input.at("solve_for"), json::Value("payment"));
  ASSERT_EQ(chip.groups.size(), 1u);
  EXPECT_EQ(chip.groups[0].fields, (std::vector<std::string>{"amount", "term"}));
  ASSERT_EQ(chip.inputs.size(), 3u);
  // The two closing flags are required and sensitive: `amount` gives true, false and `ssn` gives
  // false, true.
  EXPECT_EQ(chip.inputs[0],
            (ChipInput{"amount", "Amount", "money", "e.g. 36000", {}, true, false}));
  EXPECT_EQ(chip.inputs[1], (ChipInput{"term", "Term", "select", {}, {"36", "60"}, true, false}));
  EXPECT_EQ(chip.inputs[2], (ChipInput{"ssn", "SSN", "tax-id", {}, {}, false, true}));
  EXPECT_EQ(tool_sensitive_inputs(*registry.tools.at("calculate_payment")),
            (std::vector<std::string>{"ssn"}));
}

// Each case breaks one thing in a copy of the good form, or is not JSON at all.
TEST(QuickToolForms, AFormTheReaderRefusesLeavesItsRuleAsTheChipError) {
  std::string bad_key = kPaymentForm;
  // The 15 characters replaced are exactly `"key": "amount"`. The group still lists `amount`,
  // which then names no field, yet the expected error is about the key: the reader reports the
  // first broken rule.
  bad_key.replace(bad_key.find(R"("key": "amount")"), 15, R"("key": "loan-amount")");
  std::string no_binding = kPaymentForm;
  no_binding.replace(no_binding.find(R"("binding")"), 9, R"("bound")");
  const std::pair<std::string, std::string> cases[] = {
      {bad_key, "a field key \"loan-amount\" is 1 to 64 letters, digits and separators"},
      {no_binding, "the form schema's shape: missing field `binding`"},
      {"{not json", "a form schema is JSON: key must be a string at line 1 column 2"},
  };
  // The good form goes in first, so the empty chip list shows that one refused form also costs the
  // tool the chips of its other forms. `chips.at` needs the tool's entry to exist even when it is
  // empty.
  for (const auto& [form, error] : cases) {
    const ToolRegistry registry = registry_with({kPaymentForm, form});
    EXPECT_EQ(registry.chip_errors.at("calculate_payment"), error);
    EXPECT_TRUE(registry.chips.at("calculate_payment").empty());
    EXPECT_TRUE(registry.tools.count("calculate_payment")) << "the tool registers all the same";
  }
}

}  // namespace
}  // namespace norva::chat
