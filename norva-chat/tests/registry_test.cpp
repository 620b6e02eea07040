// The tool registry: registration order, quick-tool chips and their refusals, the availability
// rule, typed-chat tools, sensitive inputs and their masking.
#include <gtest/gtest.h>

#include "norva-chat/tests/form_reader.hpp"
#include "norva-chat/tests/turn_fixture.hpp"

namespace norva::chat {
namespace {

using namespace testing;

// A quick-tool form of the tool "calc"; `extra` adds or replaces top-level members.
std::string form(std::string_view label,
                 std::string_view fields = R"([{"key":"amount","label":"Amount","type":"money"}])",
                 std::string_view extra = "") {
  std::string text =
      R"({"$schema":"../../norva-forms/form-schema.schema.json","format":1,"version":1,)";
  text +=
      R"("key":"pay","placements":["quick-tool"],"binding":{"tool":"calc"},"icon":"calculator",)";
  // The label is written through json::to_string so that a newline or tab in it is escaped and
  // reaches the label check instead of breaking the JSON. The fields are pasted in as raw JSON.
  text +=
      R"("label":)" + json::to_string(json::Value(label)) + R"(,"fields":)" + std::string(fields);
  // Replacing works by repetition: a second "placements" or "binding" follows the first in the
  // text, so these tests rely on the form reader keeping the later of two equal keys.
  if (!extra.empty()) text += "," + std::string(extra);
  return text + "}";
}

// Makes a stub tool whose schema lists the inputs a form's fixedInput may name. `mode` is left out
// on purpose for the refusal case, and "applicant.ssn" is one property with a dot in its name, not
// a nested one.
std::shared_ptr<StubTool> calc(std::vector<std::string> forms) {
  auto tool = stub_tool("calc");
  tool->form_texts = std::move(forms);
  tool->schema =
      jv(R"({"type":"object","properties":{"amount":{},"solve_for":{},"applicant":{},"app":{},)"
         R"("applicant.ssn":{}}})");
  return tool;
}

// Repeats a piece that may be longer than one byte, which std::string(60, 'x') cannot do: sixty
// "é" are 60 characters but 120 bytes in UTF-8.
std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The chip error of registering `tool`, or "" when it made chips.
std::string chip_error(std::shared_ptr<StubTool> tool) {
  ToolRegistry registry(read_test_form);
  registry.insert(tool);
  // The lookup is by the fixed name "calc", so a tool of another name would give "" whatever its
  // error was.
  auto it = registry.chip_errors.find("calc");
  return it == registry.chip_errors.end() ? "" : it->second;
}

TEST(ToolRegistry, ReRegisteringKeepsThePlaceAndTheLaterToolWins) {
  ToolRegistry registry(read_test_form);
  auto first = stub_tool("a");
  auto replacement = stub_tool("a");
  registry.insert(first);
  registry.insert(stub_tool("b"));
  // A modeField is one of the things a chip refuses, so this registration leaves an error that the
  // later one must clear.
  registry.insert(calc({form("x", "[]", R"("modeField":"m")")}));
  EXPECT_FALSE(registry.chip_errors.at("calc").empty());
  registry.insert(replacement);
  registry.insert(calc({}));
  // Each name stands once, at the place of its first registration, although "a" and "calc" were
  // inserted twice.
  EXPECT_EQ(registry.order, (std::vector<std::string>{"a", "b", "calc"}));
  EXPECT_EQ(registry.tools.at("a").get(), replacement.get());
  EXPECT_EQ(registry.chip_errors.count("calc"), 0u)
      << "a tool without forms clears the earlier error";
  // A tool without forms still gets an entry, an empty one; at() would throw if the key were
  // missing.
  EXPECT_TRUE(registry.chips.at("calc").empty());
}

TEST(ToolRegistry, QuickToolFormsThatCannotBeChipsAreRefusedWithTheirReason) {
  // Same tool as calc, but it declares the dotted input "applicant.ssn" sensitive itself,
  // independent of what its forms say.
  auto sensitive_calc = [](std::vector<std::string> forms) {
    auto tool = calc(std::move(forms));
    tool->sensitive = std::vector<std::string>{"applicant.ssn"};
    return tool;
  };
  const std::string amount = R"({"key":"amount","label":"Amount","type":"money"})";
  // An empty error means the forms must become chips.
  struct Case {
    std::shared_ptr<StubTool> tool;
    std::string error;
  };
  // The label limit counts characters: 60 pass, even as 120 bytes of "é", and 61 fail. A
  // fixedInput of `applicant` is refused because the sensitive "applicant.ssn" lies under it,
  // while `app` passes since a shared prefix must end at a dot. Across one tool's forms, a label
  // may not repeat, nor may a given fixedInput, but two forms without any fixedInput are fine. The
  // same input key must be declared alike in both. A field with both a condition and a bound is
  // refused for the condition.
  const Case cases[] = {
      {calc({form("Payment")}), ""},
      {calc({form(std::string(60, 'x'))}), ""},
      {calc({form(repeated("é", 60))}), ""},
      {calc({"{not json"}), "a form schema is JSON: key must be a string at line 1 column 2"},
      {calc({form("Payment", "[]", R"("placements":["inline"])")}),
       "pay: not placed as a quick tool"},
      {calc({form("Payment", "[]", R"("binding":{"tool":"other"})")}),
       "pay: a chip offered by calc must bind to calc"},
      {calc({form("Payment", "[]", R"("binding":{"record":"calc"})")}),
       "pay: a chip offered by calc must bind to calc"},
      {calc({form("Payment", "[]", R"("icon":null)")}), "pay: a chip needs a label and an icon"},
      {calc({form(std::string(61, 'x'))}),
       "pay: a chip label is one line of at most 60 characters"},
      {calc({form("Pay\nment")}), "pay: a chip label is one line of at most 60 characters"},
      {calc({form("Pay\tment")}), "pay: a chip label is one line of at most 60 characters"},
      {calc({form("Payment", "[]", R"("modeField":"solve_for")")}),
       "pay: a chip has no modes; set the mode in fixedInput"},
      {calc({form("Payment", R"([{"key":"amount","label":"A","appliesWhen":[{}]}])")}),
       "pay.amount: a chip does not draw conditions yet"},
      {calc({form("Payment",
                  R"([{"key":"amount","label":"A","requiredWhen":{},"positive":true}])")}),
       "pay.amount: a chip does not draw conditions yet"},
      {calc({form("Payment", R"([{"key":"amount","label":"A","positive":true}])")}),
       "pay.amount: a chip does not check number bounds yet"},
      {calc({form(
           "Payment",
           R"([{"key":"kind","label":"K","type":"select","choices":["a",{"value":"b","label":"Boat"}]}])")}),
       "pay.kind: a chip shows a choice's value, so b cannot be labelled Boat"},
      {calc({form("Payment", "[]", R"("fixedInput":{"mode":"x"})")}),
       "Payment: fixedInput mode is not an input of calc"},
      {sensitive_calc({form("Payment", "[]", R"("fixedInput":{"applicant":{}})")}),
       "Payment: fixedInput applicant is a sensitive input"},
      {sensitive_calc({form("Payment", "[]", R"("fixedInput":{"app":1})")}), ""},
      {sensitive_calc({form("Payment", "[]", R"("fixedInput":{"applicant.ssn":1})")}),
       "Payment: fixedInput applicant.ssn is a sensitive input"},
      {calc({form("Payment"), form("Payment", "[]", R"("fixedInput":{"solve_for":"amount"})")}),
       "Payment: two chips share the label"},
      {calc({form("Payment", "[]", R"("fixedInput":{"solve_for":"payment"})"),
             form("Loan", "[]", R"("fixedInput":{"solve_for":"payment"})")}),
       "Payment and Loan: the same fixedInput"},
      {calc({form("Payment"), form("Loan")}), ""},
      {calc({form("Payment"),
             form("Loan", R"([{"key":"amount","label":"Loan amount","type":"money"}])")}),
       "amount: two chips declare it differently"},
  };
  // The whole message must match here, not just a part. front() needs each case to have at least
  // one form.
  for (const Case& c : cases) EXPECT_EQ(chip_error(c.tool), c.error) << c.tool->form_texts.front();

  // Without a form reader, forms cannot become chips.
  ToolRegistry bare;
  // The default-constructed registry has no reader. The failure costs only the chips: the tool
  // itself stays registered and the reason is kept in chip_errors.
  bare.insert(calc({form("Payment")}));
  EXPECT_EQ(bare.chip_errors.at("calc"), "quick-tool forms cannot be read: no form-schema reader");
  EXPECT_TRUE(bare.chips.at("calc").empty());
  EXPECT_TRUE(bare.tools.count("calc"));
}

TEST(ToolRegistry, ChipsKeepChoiceValuesAndMarkSensitiveInputs) {
  // The choice boat is an object whose label equals its value, so nothing is lost by showing the
  // value; the label "Boat" is refused in the test above.
  auto tool = calc({form(
      "Payment",
      R"([{"key":"amount","label":"Amount","type":"money","required":true,"hint":"e.g. 36000"},)"
      R"({"key":"kind","label":"Kind","type":"select","choices":["auto",{"value":"boat","label":"boat"}]},)"
      R"({"key":"tin","label":"TIN","type":"tax-id"},{"key":"applicant","label":"Who"}])",
      R"("fixedInput":{"solve_for":"payment"})")});
  tool->sensitive = std::vector<std::string>{"applicant"};
  tool->panel = "payment-settings";
  ToolRegistry registry(read_test_form);
  registry.insert(tool);
  ASSERT_EQ(registry.chips.at("calc").size(), 1u);
  // This refers into the registry's own chip list, so the registry must outlive it and `calc` must
  // not be registered again while it is in use.
  const QuickToolChip& chip = registry.chips.at("calc")[0];
  EXPECT_EQ(chip.label, "Payment");
  EXPECT_EQ(chip.icon, "calculator");
  EXPECT_EQ(chip.settings_panel, "payment-settings");
  EXPECT_EQ(chip.fixed_input.at("solve_for"), json::Value("payment"));
  ASSERT_EQ(chip.inputs.size(), 4u);
  EXPECT_EQ(chip.inputs[0],
            (ChipInput{"amount", "Amount", "money", "e.g. 36000", {}, true, false}));
  EXPECT_EQ(chip.inputs[1].choices, (std::vector<std::string>{"auto", "boat"}));
  EXPECT_TRUE(chip.inputs[2].sensitive) << "a tax id is always sensitive";
  EXPECT_TRUE(chip.inputs[3].sensitive)
      << "a sensitive input of the tool, though its form does not say so";
}

TEST(ToolRegistry, SensitiveInputsComeFromTheToolAndItsForms) {
  // The two forms disagree about ssn, and one true mark is enough to make it sensitive. The type "
  // TAX-ID " has to match in spite of its capitals and spaces.
  auto tool = calc(
      {form(
           "A",
           R"([{"key":"ssn","label":"S","sensitive":true},{"key":"b","label":"B","type":" TAX-ID "}])"),
       form(
           "B",
           R"([{"key":"ssn","label":"S","sensitive":null},{"key":"a","label":"A","type":"text"}])")});
  // With no list set on the tool, the keys come from the forms, sorted and without duplicates: ssn
  // is met first, yet b leads.
  EXPECT_EQ(tool->sensitive_inputs(), (std::vector<std::string>{"b", "ssn"}));
  tool->sensitive = std::vector<std::string>{"zip", "ssn"};
  // The tool's own list comes first in its given order, then the form keys it lacks. The ssn found
  // in both appears once, and b is added at the end.
  EXPECT_EQ(tool_sensitive_inputs(*tool), (std::vector<std::string>{"zip", "ssn", "b"}));
  // A text that is not JSON, or whose fields are not an array, gives no keys instead of throwing.
  EXPECT_TRUE(form_sensitive_keys("[not json").empty());
  EXPECT_TRUE(form_sensitive_keys(R"({"fields":{}})").empty());
  // No element counts: the first has a key that is not a string, the second is marked false, the
  // third is not an object.
  EXPECT_EQ(form_sensitive_keys(
                R"({"fields":[{"key":7,"sensitive":true},{"key":"x","sensitive":false},1]})"),
            std::vector<std::string>{});
}

TEST(ToolRegistry, MaskingReplacesTheValuesOfSensitiveKeys) {
  const json::Value input =
      jv(R"({"applicants":[{"ssn":"1","name":"A"},{"ssn":"2"}],"taxId":"3","a.b":"4",)"
         R"("note":"keep","nested":{"x":"5"}})");
  // "applicants.ssn" reaches into each object of the array, "a.b" names one member with a dot in
  // it, and "missing.path" adds nothing to the result.
  EXPECT_EQ(
      mask_sensitive_input(input, {"applicants.ssn", "taxId", "a.b", "nested.x", "missing.path"}),
      jv(R"({"applicants":[{"ssn":"••••","name":"A"},{"ssn":"••••"}],"taxId":"••••",)"
         R"("a.b":"••••","note":"keep","nested":{"x":"••••"}})"));
  EXPECT_EQ(mask_sensitive_input(jv(R"("text")"), {"ssn"}), jv(R"("text")"));
}

TEST(ToolRegistry, MaskingMatchesWholeMembersFirstAndWalksPathsThroughObjectsAndArrays) {
  struct Case {
    std::string input;
    std::vector<std::string> keys;
    std::string masked;
  };
  const Case cases[] = {
      // A number, an object and a bool are masked whole, like a text.
      {R"({"amount":5000,"applicant":{"ssn":"1"},"ok":true,"note":"x"})",
       {"amount", "applicant", "ok"},
       R"({"amount":"••••","applicant":"••••","ok":"••••","note":"x"})"},
      {R"({"applicant":{"ssn":"1","name":"A"}})",
       {"applicant.ssn"},
       R"({"applicant":{"ssn":"••••","name":"A"}})"},
      // A path through a text, or to a missing member, changes nothing.
      {R"({"applicant":"Ada"})",
       {"applicant.ssn", "applicant.x.y", "b.c"},
       R"({"applicant":"Ada"})"},
      // A member named by the whole dotted key is masked, and the path is not walked.
      {R"({"a.b":"4","a":{"b":"5"}})", {"a.b"}, R"({"a.b":"••••","a":{"b":"5"}})"},
      // Every object of an array met on the way; other elements stay.
      {R"({"applicants":[{"ssn":"1","name":"A"},{"ssn":"2"},"x",[{"ssn":"3"}]]})",
       {"applicants.ssn"},
       R"({"applicants":[{"ssn":"••••","name":"A"},{"ssn":"••••"},"x",[{"ssn":"••••"}]]})"},
      // An input that is not an object is copied as it is.
      {R"([{"ssn":"1"}])", {"ssn"}, R"([{"ssn":"1"}])"},
      {"42", {"ssn"}, "42"},
  };
  for (const Case& c : cases) {
    const json::Value input = jv(c.input);
    EXPECT_EQ(mask_sensitive_input(input, c.keys), jv(c.masked)) << c.input;
    EXPECT_EQ(input, jv(c.input)) << "the input itself is left alone";
  }
  // The size is in bytes: four bullets of three UTF-8 bytes each.
  EXPECT_EQ(kSensitiveMask.size(), 12u);
}

TEST(ToolRegistry, TheAvailabilityRule) {
  const CredentialKey key{"svc_key", std::nullopt};
  ToolRegistry r;
  r.insert(stub_tool("plain"));
  // The requirements differ in what is empty. `nobody` names no agent, so only a grant opens it;
  // `guide_only` names an agent and needs no credential; `no_sets` asks for credentials but lists
  // no set that could meet it, and appears in none of the results below.
  r.insert(stub_tool("nobody", AgentsRequirement{}));
  r.insert(stub_tool("guide_only", AgentsRequirement{{"guide"}, {}}));
  r.insert(stub_tool("guide_keyed", AgentsRequirement{{"guide"}, {{key}}}));
  r.insert(stub_tool("keyed", CredentialsRequirement{{{key}}}));
  r.insert(stub_tool("no_sets", CredentialsRequirement{}));
  // A profile listing works in opposite ways. `guide`, a toolset agent, sees the `plain` it lists
  // and does not get `keyed` even once the key is there; `denied`, which is no toolset agent,
  // loses the `plain` listed for it.
  r.add_toolset_agent("guide");
  r.add_profile_tool("guide", "plain");
  r.add_profile_tools("denied", {"plain", "keyed"});
  r.allowed_tools["listed"] = {"keyed"};
  r.credential_barred_agents.insert("barred");

  // Returns the names in registration order, so the expected lists below check order as well as
  // membership.
  auto sees = [&](std::string_view agent) {
    std::vector<std::string> names;
    for (const ToolHandle& t : r.tools_by_name(agent)) names.push_back(t->definition().name);
    return names;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(sees("guide"), (Names{"plain", "guide_only"}));
  EXPECT_EQ(sees("anyone"), (Names{"plain"}));
  EXPECT_EQ(sees(""), Names{}) << "an empty agent key is restricted";
  // Availability is worked out at each query: the new credential opens the keyed tools without
  // registering them again.
  r.available_credentials.insert(key);
  EXPECT_EQ(sees("guide"), (Names{"plain", "guide_only", "guide_keyed"}));
  EXPECT_EQ(sees("anyone"), (Names{"plain", "keyed"}));
  EXPECT_EQ(sees("denied"), (Names{"keyed"})) << "a denial covers only tools without a requirement";
  EXPECT_EQ(sees("listed"), (Names{"plain", "keyed"}));
  // An empty allowed list differs from having none: `listed` now loses `keyed`, while `anyone`,
  // without a list, keeps it. `plain` is untouched by the list because it has no requirement.
  r.allowed_tools["listed"] = {};
  EXPECT_EQ(sees("listed"), (Names{"plain"}));
  EXPECT_EQ(sees("barred"), (Names{"plain"}));
  // Grants: explicit ones yield to denials and allowed lists; external ones to nothing.
  r.grant_agent_tool("anyone", "nobody");
  r.grant_agent_tool("denied", "plain");
  // This map goes from tool to agents, the reverse of allowed_tools, which goes from agent to
  // tools.
  r.external_grants["nobody"].insert("barred");
  EXPECT_EQ(sees("anyone"), (Names{"plain", "nobody", "keyed"}));
  EXPECT_EQ(sees("denied"), (Names{"keyed"}));
  EXPECT_EQ(sees("barred"), (Names{"plain", "nobody"}));
  // Closing the default takes away `plain` and `keyed`, which agents had without being named. What
  // stays is the explicit grant of `nobody` and the tools whose requirement names `guide`.
  r.open_by_default = false;
  EXPECT_EQ(sees("anyone"), (Names{"nobody"}));
  EXPECT_EQ(sees("guide"), (Names{"guide_only", "guide_keyed"}));
}

TEST(ToolRegistry, TypedChatOnlyToolsNeedATypedTurn) {
  ToolRegistry r;
  auto typed = stub_tool("claim_context_role");
  typed->typed_only = true;
  r.insert(stub_tool("a"));
  // The typed-only tool sits between two others, so the lists below show that it is skipped or
  // kept without disturbing the order.
  r.insert(typed);
  r.insert(stub_tool("b"));
  auto names = [](const std::vector<ToolDefinition>& defs) {
    std::vector<std::string> out;
    for (const auto& d : defs) out.push_back(d.name);
    return out;
  };
  EXPECT_EQ(names(r.tool_definitions("x", false)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(names(r.tool_definitions("x", true)),
            (std::vector<std::string>{"a", "claim_context_role", "b"}));
  EXPECT_EQ(r.resolve_tool("x", "claim_context_role", false), nullptr);
  EXPECT_NE(r.resolve_tool("x", "claim_context_role", true), nullptr);
  // This lookup takes no typed flag and finds the tool regardless, so a result from it does not
  // mean that the current turn may use the tool. An unknown name gives a null handle, not an
  // exception.
  EXPECT_NE(r.lookup_available_tool("x", "claim_context_role"), nullptr);
  EXPECT_EQ(r.resolve_tool("x", "unknown", true), nullptr);
}

}  // namespace
}  // namespace norva::chat
