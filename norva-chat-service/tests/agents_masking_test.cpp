// Form value shapes, the sensitive inputs of a tool (tax ids included) and masked copies of its
// inputs, and the one-line summary of a quick-tool run.
#include <gtest/gtest.h>

#include "norva-chat-service/src/agents/masking.hpp"
#include "norva-chat-service/src/agents/raw_values.hpp"
#include "norva-chat/testing/scripted_host.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"

namespace norva::chat_service {
namespace {

json::Value jv(std::string_view text) { return json::parse(text, json::Input::Text); }

// What parsing `text` with `parse` fails with, or "read".
template <class Parse>
std::string outcome(Parse parse, std::string_view text) {
  try {
    parse(jv(text));
  } catch (const json::Error& error) {
    return error.what();
  }
  return "read";
}

TEST(RawValues, EachShapeIsTriedInTurnAndOneTextReportsAMismatch) {
  const std::string choice = "data did not match any variant of untagged enum RawChoice";
  const std::string operand = "data did not match any variant of untagged enum RawOperand";
  const std::string required = "data did not match any variant of untagged enum RawRequired";
  struct Case {
    std::string_view text;
    std::string choice, operand, required;
  };
  const Case cases[] = {
      {R"("auto")", "read", "read", required},
      {R"({"value":"a","label":"A"})", "read", operand, required},
      {R"({"value":"a"})", choice, operand, required},
      // A record also reads from an array of its members in order.
      {R"(["a","b"])", "read", "read", "read"},
      {R"(["a"])", choice, "read", "read"},
      {R"(["a",1])", choice, operand, required},
      {"true", choice, operand, "read"},
      {"5", choice, operand, required},
      {"null", choice, operand, required},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(parse_raw_choice, c.text), c.choice) << c.text;
    EXPECT_EQ(outcome(parse_raw_operand, c.text), c.operand) << c.text;
    EXPECT_EQ(outcome(parse_raw_required, c.text), c.required) << c.text;
  }
  const RawChoice plain = parse_raw_choice(jv(R"("auto")"));
  EXPECT_EQ(plain.value, "auto");
  EXPECT_FALSE(plain.labelled);
  const RawChoice labelled = parse_raw_choice(jv(R"({"value":"a","label":"A","x":1})"));
  EXPECT_EQ(labelled.label, "A");
  EXPECT_TRUE(labelled.labelled);
  EXPECT_EQ(parse_raw_operand(jv(R"(["a","b"])")).values, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(parse_raw_operand(jv(R"(["a","b"])")).list);
  EXPECT_TRUE(parse_raw_required(jv("true")).flag);
  EXPECT_EQ(parse_raw_required(jv(R"(["quick"])")).modes, std::vector<std::string>{"quick"});
}

TEST(SensitiveInputs, ATaxIdFieldIsMaskedEvenWhenNotMarked) {
  auto tool = chat::testing::stub_tool("open_account");
  tool->sensitive = std::vector<std::string>{"applicants.dob"};
  tool->form_texts = {
      R"({"fields":[{"key":"memberTaxId","label":"Tax id","type":"tax-id"},
                    {"key":"pin","label":"PIN","sensitive":true},
                    {"key":"name","label":"Name","type":"text"}]})",
      R"({"fields":[{"key":"pin","sensitive":true},{"key":"ein","type":" Tax-ID "}]})"};
  const std::vector<std::string> keys = tool_sensitive_inputs(*tool);
  EXPECT_EQ(keys, (std::vector<std::string>{"applicants.dob", "memberTaxId", "pin", "ein"}));

  const json::Value input =
      jv(R"({"memberTaxId":"123-45-6789","pin":1234,"name":"Ada","ein":"98-7654321",)"
         R"("applicants":[{"dob":"1990-01-01","name":"Bo"},{"dob":"1991-02-02"}]})");
  EXPECT_EQ(mask_sensitive_input(input, keys),
            jv(R"({"memberTaxId":"••••","pin":"••••","name":"Ada","ein":"••••",)"
               R"("applicants":[{"dob":"••••","name":"Bo"},{"dob":"••••"}]})"));
}

TEST(QuickToolSummary, JoinsTheLabelAndTheFieldValuesWithSecretsMasked) {
  const SummaryForm estimate{"Estimate",
                             {{"amount", false, false},
                              {"rate", false, false},
                              {"ssn", true, false},
                              {"note", false, false},
                              {"taxId", false, true},
                              {"missing", false, false}}};
  const json::Value input =
      jv(R"({"amount":5000.0,"rate":5.9,"ssn":"123-45-6789","note":"","taxId":"12-3456789"})");
  EXPECT_EQ(mask_secret_values(estimate, "   ", input), "Estimate · 5000 · 5.9 · •••• · ••••");
  EXPECT_EQ(mask_secret_values(std::nullopt, "", input), "");
  EXPECT_EQ(mask_secret_values(std::nullopt, " Run ", input), "Run");

  const SummaryForm kinds{"",
                          {{"big", false, false},
                           {"negative", false, false},
                           {"flag", false, false},
                           {"list", false, false},
                           {"object", false, false},
                           {"nothing", false, false},
                           {"text", false, false}}};
  const json::Value values =
      jv(R"({"big":1e15,"negative":-42.0,"flag":false,"list":[1],"object":{},"nothing":null,)"
         R"("text":"  padded  "})");
  EXPECT_EQ(mask_secret_values(kinds, "Check", values), "Check · 1e15 · -42 · false · padded");
}

}  // namespace
}  // namespace norva::chat_service
