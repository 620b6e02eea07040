// Quick tools, their views and capability cards over test tools whose quick-tool forms the
// standard form-schema reader reads: chip order and the chips left out, the form a chip names,
// the fields it shows, the inputs it fixes, the JSON the application receives, and the tier and
// featured flag of each card.
#include <gtest/gtest.h>

#include "norva-chat-service/src/agents/capabilities.hpp"
#include "norva-chat-service/src/agents/quick_tools.hpp"
#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat-service/src/agents/views.hpp"
#include "norva-chat-service/tests/agenttools_fixture.hpp"

namespace norva::chat_service {
namespace {

using namespace testing;
using Strings = std::vector<std::string>;

constexpr std::string_view kAmount =
    R"({"key":"amount","label":"Amount","type":"money","required":true,"hint":"e.g. 36000"})";
constexpr std::string_view kTerm =
    R"({"key":"term","label":"Term","type":"select","choices":["36","60"]})";
constexpr std::string_view kRate = R"({"key":"rate","label":"Rate","type":"percent"})";
constexpr std::string_view kVin = R"({"key":"vin","label":"VIN","type":"vin","required":true})";

// `pay` has two forms, Payment and Rate; `vin` one; `locked` needs a credential nobody has;
// `bare` takes no declared inputs.
struct QuickToolsTest : ::testing::Test {
  std::shared_ptr<FormTool> pay = form_tool("pay");
  std::shared_ptr<FormTool> vin = form_tool("vin");
  std::shared_ptr<FormTool> locked =
      form_tool("locked", chat::CredentialsRequirement{{{chat::CredentialKey{"dci_api_key", {}}}}});
  std::shared_ptr<FormTool> bare = form_tool("bare");
  chat::ToolRegistry registry;

  QuickToolsTest() {
    pay->schema = jv(R"({"type":"object","properties":{"amount":{},"term":{},"rate":{},)"
                     R"("solve_for":{},"applicant":{},"ssn":{},"note":{}}})");
    pay->sensitive = {"ssn", "applicant.ssn"};
    pay->form_texts = {
        form_text("pay", "payment", "Payment", fmt::format("{},{}", kAmount, kTerm),
                  R"("fixedInput": {"solve_for": "payment"}, "groups": [{"key": "loan",)"
                  R"( "label": "Loan", "fields": ["amount", "term"]}],)"),
        form_text("pay", "rate", "Rate", fmt::format("{},{}", kAmount, kRate),
                  R"("fixedInput": {"solve_for": "rate"}, "groups": [{"key": "loan",)"
                  R"( "label": "Loan", "fields": ["rate"]}],)")};
    vin->schema = jv(R"({"type":"object","properties":{"vin":{},"zip":{}}})");
    vin->form_texts = {form_text("vin", "decode", "Decode VIN", kVin)};
    locked->schema = vin->schema;
    locked->form_texts = {form_text("locked", "pull", "Pull", kVin)};
    bare->schema = jv(R"({"type":"object"})");
    bare->form_texts = {
        form_text("bare", "ping", "Ping", R"({"key":"host","label":"Host","type":"text"})")};
    registry = registry_of({pay, vin, locked, bare});
    for (const auto& [tool, error] : registry.chip_errors) ADD_FAILURE() << tool << ": " << error;
  }

  std::vector<QuickTool> with_chips(std::vector<chat::QuickToolArrangement> chips) {
    set_agent_chips(registry, "agent", std::move(chips));
    return quick_tools(registry, "agent");
  }
};

Strings names(const std::vector<QuickTool>& tools) {
  Strings out;
  for (const QuickTool& t : tools) out.push_back(t.tool + "/" + t.label);
  return out;
}

Strings field_names(const QuickTool& tool) {
  Strings out;
  for (const QuickToolField& f : tool.fields) out.push_back(f.name + (f.on ? "" : "(off)"));
  return out;
}

std::string view_json(const QuickTool& tool) {
  std::string out;
  json::Writer w(out);
  write_quick_tool_view(w, tool);
  return out;
}

TEST_F(QuickToolsTest, ChipsGiveQuickToolsInChipOrderLeavingOutTheUnusableOnes) {
  const auto tools = with_chips({chip("vin", "Decode"), chip("locked", "Pull"), chip("pay", "Rate"),
                                 chip("pay", "Nothing"), chip("missing", "Gone")});
  // `locked` is not offered; `pay` has no form labelled Nothing; `missing` is no tool.
  EXPECT_EQ(names(tools), (Strings{"vin/Decode", "pay/Rate"}));
  EXPECT_EQ(tools[0].icon, "bolt") << "the form's icon when the chip has none";
  // The second form, chosen by the chip's label, with its own fixed input.
  EXPECT_EQ(field_names(tools[1]), (Strings{"amount", "rate"}));
  EXPECT_EQ(tools[1].fixed_input.at("solve_for"), json::Value("rate"));
}

TEST_F(QuickToolsTest, WithoutChipsEveryFormOfEachToolTheAgentMayUseInRegistryOrder) {
  EXPECT_TRUE(quick_tools(registry, "agent").empty()) << "no grants, listed tools or chips";
  registry.add_core_tools("agent", {"vin", "pay", "locked"});
  const auto tools = quick_tools(registry, "agent");
  EXPECT_EQ(names(tools), (Strings{"pay/Payment", "pay/Rate", "vin/Decode VIN"}));
  EXPECT_FALSE(tools[0].default_on);
  EXPECT_EQ(tools[0].fixed_input.at("solve_for"), json::Value("payment"));
  EXPECT_EQ(tools[0].groups.size(), 1u);
}

TEST_F(QuickToolsTest, AChipsFieldListsAndFixedInputShapeItsQuickTool) {
  chat::QuickToolArrangement shaped = chip("pay", "Payment");
  shaped.icon = "coin";
  shaped.on_fields = {"term"};
  shaped.off_fields = {"rate"};
  shaped.default_on = true;
  shaped.fixed_input = {
      {"term", jv("60")},            // shown as a field
      {"ssn", jv("\"1\"")},          // a sensitive input
      {"applicant", jv("{}")},       // holds a sensitive input
      {"nowhere", jv("1")},          // not an input of the tool
      {"note", jv("\"kept\"")},      // kept
      {"solve_for", jv("\"term\"")}  // the chip's value wins
  };
  chat::QuickToolArrangement bare_chip = chip("bare", "Ping");
  bare_chip.fixed_input = {{"host", jv("\"x\"")}, {"port", jv("1")}};

  const auto tools = with_chips({shaped, bare_chip});
  ASSERT_EQ(tools.size(), 2u);
  const QuickTool& quick = tools[0];
  // The Payment form's fields, then the Rate form's new ones, kept when the chip names them.
  EXPECT_EQ(field_names(quick), (Strings{"term", "rate(off)"}));
  EXPECT_EQ(quick.icon, "coin");
  EXPECT_TRUE(quick.default_on);
  std::string fixed;
  json::Writer w(fixed);
  w.begin_object();
  for (const auto& [k, v] : quick.fixed_input) {
    w.key(k);
    w.value(v);
  }
  w.end_object();
  EXPECT_EQ(fixed, R"({"note":"kept","solve_for":"term"})");
  // Groups: Payment's "loan" keeps term, Rate's "loan" adds rate to the same group.
  ASSERT_EQ(quick.groups.size(), 1u);
  EXPECT_EQ(quick.groups[0].fields, (Strings{"term", "rate"}));
  // A tool whose input schema has no `properties` fixes nothing.
  EXPECT_TRUE(tools[1].fixed_input.empty());
}

TEST_F(QuickToolsTest, ViewsNameEachFieldsTypeParentAndWhetherItIsNumeric) {
  registry.add_core_tools("agent", {"pay", "vin"});
  const auto tools = quick_tools(registry, "agent");
  EXPECT_EQ(view_json(tools[0]),
            R"({"tool":"pay","label":"Payment","icon":"bolt","fields":[)"
            R"({"name":"amount","label":"Amount","type":"money","parent":"number",)"
            R"("placeholder":"e.g. 36000","required":true,"numeric":true,"sensitive":false,)"
            R"("options":[],"defaultOn":true},)"
            R"({"name":"term","label":"Term","type":"select","required":false,"numeric":false,)"
            R"("sensitive":false,"options":["36","60"],"defaultOn":true}],)"
            R"("fixedInput":{"solve_for":"payment"},"defaultOn":false,)"
            R"("groups":[{"key":"loan","label":"Loan","fields":["amount","term"]}]})");
  // No groups and no settings artifact type: neither key is written.
  EXPECT_EQ(view_json(tools[2]),
            R"({"tool":"vin","label":"Decode VIN","icon":"bolt","fields":[)"
            R"({"name":"vin","label":"VIN","type":"vin","parent":"text","required":true,)"
            R"("numeric":false,"sensitive":false,"options":[],"defaultOn":true}],)"
            R"("fixedInput":{},"defaultOn":false})");

  const std::pair<forms::FieldType, std::string> kinds[] = {
      {forms::FieldType::Text, "text - false"},
      {forms::FieldType::Number, "number - true"},
      {forms::FieldType::Percent, "percent number true"},
      {forms::FieldType::TaxId, "tax-id text false"},
      {forms::FieldType::Select, "select - false"},
      {forms::FieldType::Boolean, "boolean text false"},
  };
  for (const auto& [kind, expected] : kinds) {
    const FieldKindView view = field_kind_view(kind);
    EXPECT_EQ(fmt::format("{} {} {}", view.type, view.parent.value_or("-"), view.numeric),
              expected);
  }
}

TEST_F(QuickToolsTest, CardsAreTieredByRequirementAndFeaturedByTheAgentsQuickTools) {
  auto shown = [](std::string title) {
    return chat::ToolShowcase{"icon", "teal", std::move(title), "what it does", "try this"};
  };
  auto floor = form_tool("floor");
  floor->shown = shown("Floor");
  auto own = form_tool("own", chat::AgentsRequirement{{"agent"}, {}});
  own->shown = shown("Own");
  auto hidden = form_tool("hidden");
  vin->shown = shown("Vin");
  chat::ToolRegistry cards_registry = registry_of({floor, own, hidden, vin});

  auto render = [&](std::string_view agent) {
    Strings out;
    for (const CapabilityCard& card : capability_cards(cards_registry, agent)) {
      std::string text;
      json::Writer w(text);
      write_capability_card(w, card);
      out.push_back(text);
    }
    return out;
  };
  // A restricted tool is featured; a plain one only once the agent lists it.
  EXPECT_EQ(
      render("agent"),
      (Strings{R"({"icon":"icon","tone":"teal","label":"Floor","description":"what it )"
               R"(does","example":"try this","tool":"floor","tier":"floor","featured":false})",
               R"({"icon":"icon","tone":"teal","label":"Own","description":"what it does",)"
               R"("example":"try this","tool":"own","tier":"restricted","featured":true})",
               R"({"icon":"icon","tone":"teal","label":"Vin","description":"what it does",)"
               R"("example":"try this","tool":"vin","tier":"floor","featured":false})"}));
  cards_registry.add_core_tools("agent", {"floor"});
  EXPECT_TRUE(capability_card(cards_registry, "agent", *floor)->featured);
  // With chips, a tool that has forms is featured only when a chip names it.
  set_agent_chips(cards_registry, "agent", {chip("floor", "x")});
  EXPECT_FALSE(capability_card(cards_registry, "agent", *vin)->featured);
  set_agent_chips(cards_registry, "agent", {chip("vin", "Decode VIN")});
  EXPECT_TRUE(capability_card(cards_registry, "agent", *vin)->featured);
  EXPECT_FALSE(capability_card(cards_registry, "agent", *hidden).has_value());
}

TEST(AgentGatedTools, OpenRegistriesShowGatedToolsToAllButTheRestrictedProfiles) {
  auto gated = form_tool("gated", chat::CredentialsRequirement{});
  chat::ToolRegistry registry = registry_of({gated, form_tool("plain")});
  registry.add_toolset_agent("norva-guide");
  registry.add_toolset_agent("image-studio");
  registry.add_profile_tool("norva-guide", "gated");
  registry.add_profile_tool("image-studio", "plain");
  EXPECT_TRUE(agent_has_gated_tools(registry, "general-assistant"));
  EXPECT_FALSE(agent_has_gated_tools(registry, ""));
  EXPECT_TRUE(agent_has_gated_tools(registry, "norva-guide"));
  EXPECT_FALSE(agent_has_gated_tools(registry, "image-studio"));
  registry.open_by_default = false;
  EXPECT_FALSE(agent_has_gated_tools(registry, "general-assistant"));
}

}  // namespace
}  // namespace norva::chat_service
