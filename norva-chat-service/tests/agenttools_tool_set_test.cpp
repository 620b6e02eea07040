// The tool set of an agent over test tools: an external agent's tools with their drop rules and
// warnings, a plugin's grants and chips, the chip overlay's merge, and the sensitive-input index.
#include <gtest/gtest.h>

#include <memory>

#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat-service/tests/agenttools_fixture.hpp"
#include "norva-sdk/tests/log_capture.hpp"

namespace norva::chat_service {
namespace {

using namespace testing;
using Strings = std::vector<std::string>;

// Gives the names in the order the registry lists them for `agent`, after access rules are
// applied. A tool can therefore be in `registry.tools` and still be absent here.
Strings offered(const chat::ToolRegistry& registry, std::string_view agent) {
  Strings names;
  for (const chat::ToolHandle& tool : registry.tools_by_name(agent))
    names.push_back(tool->definition().name);
  return names;
}

chat::CredentialsRequirement needs_key() {
  return chat::CredentialsRequirement{{{chat::CredentialKey{"dci_api_key", "DCI_KEY"}}}};
}

// Covers both drop rules, repeated names and credential gates, along with who may see the tools
// that remain.
TEST(AgentToolSet, AnExternalAgentKeepsTheFirstOfEachNameAndDropsCredentialGates) {
  auto first = form_tool("lookup");
  auto again = form_tool("lookup");
  // `score` comes twice, first gated and then ungated. The gated one is dropped but its name still
  // counts as taken, so the second is dropped as a repeat and cannot stand in for the first.
  auto gated = form_tool("score", needs_key());
  auto gated_again = form_tool("score");
  // Naming the agent does not help: the credential listed beside it is enough to have the tool
  // dropped.
  auto gated_by_agents = form_tool(
      "pull", chat::AgentsRequirement{{"ext"}, {{chat::CredentialKey{"dci_api_key", {}}}}});
  auto owned = form_tool("private_note", chat::AgentsRequirement{});
  ExternalAgent agent{
      "ext", "prompt", std::nullopt, {first, gated, again, gated_again, gated_by_agents, owned}};

  const long mark = sdk::testing::log_offset();
  const chat::ToolRegistry registry = merge_external_agent_tools(agent);
  const std::string log = sdk::testing::log_since(mark);

  // The restricted tool that names no agent is still the external agent's: it owns it.
  EXPECT_EQ(offered(registry, "ext"), (Strings{"lookup", "private_note"}));
  // Compares handles, not names, since `first` and `again` are both called `lookup`; only this
  // shows which of them was kept.
  EXPECT_EQ(registry.tools.at("lookup"), first);
  // An unrestricted external tool is open to other agents as well, while `private_note` stays with
  // its owner.
  EXPECT_EQ(offered(registry, "general-assistant"), (Strings{"lookup"}));
  for (const std::string_view line :
       {"external agent tool repeats an earlier tool's name; dropped agent=ext tool=lookup",
        "external agent tool declares a credential gate; dropped agent=ext tool=score",
        "external agent tool repeats an earlier tool's name; dropped agent=ext tool=score",
        "external agent tool declares a credential gate; dropped agent=ext tool=pull"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // The first and last match being at the same place means the text occurs exactly once.
  EXPECT_EQ(log.find("tool=lookup"), log.rfind("tool=lookup")) << "one warning for the repeat";
}

TEST(AgentToolSet, APluginsGrantsAndChipsReplaceTheAgentsAndAnEmptyListLiftsThem) {
  chat::ToolRegistry registry = registry_of({form_tool("a"), form_tool("b")});
  // Grants are held as a set, so the repeated "a" collapses.
  set_agent_skill_grants(registry, "ua-1", {"a", "a", "b"});
  EXPECT_EQ(registry.allowed_tools.at("ua-1"), (chat::ToolRegistry::NameSet{"a", "b"}));

  auto plugin = std::make_shared<PluginFile>();
  // The first two entries share tool and label and differ in icon and default state. The first
  // wins, so `a/One` keeps its empty icon and is not on by default. `b/One` stays because tool and
  // label together identify a chip.
  plugin->manifest.quick_tools = {{"a", "One", "", {}, {}, {}, false},
                                  {"a", "One", "star", {}, {}, {}, true},
                                  {"b", "One", "", {}, {}, {}, false}};
  // The empty list is the grants argument. It replaces the earlier {a, b} by removing the entry,
  // rather than storing an empty set.
  register_assistant_tools(registry, "ua-1", plugin, nullptr, {});
  EXPECT_EQ(registry.allowed_tools.count("ua-1"), 0u) << "an empty grant list removes the entry";
  ASSERT_NE(agent_chips(registry, "ua-1"), nullptr);
  EXPECT_EQ(labels_of(*agent_chips(registry, "ua-1")), (Strings{"a/One", "b/One"}));
  EXPECT_EQ(agent_chips(registry, "ua-1")->front().icon, "");

  set_agent_chips(registry, "ua-1", {});
  EXPECT_EQ(agent_chips(registry, "ua-1"), nullptr);
  // Without a plugin or grants nothing is recorded for `ua-2`. The empty maps also confirm that
  // `ua-1` left no entry behind.
  register_assistant_tools(registry, "ua-2", nullptr, nullptr, {});
  EXPECT_TRUE(registry.arrangements.empty());
  EXPECT_TRUE(registry.allowed_tools.empty());
}

TEST(AgentToolSet, APluginBringsItsSkillToolAndARecipeToolOnlyWhenItListsRecipes) {
  std::vector<std::string> built;
  TurnToolMakers makers;
  // The makers log each call to `built`, so the test sees which were called, in what order, and
  // whether a hook came along. The tool's requirement names no agent, which leaves registration to
  // tie it to its owner.
  makers.load_skill = [&](const PluginHandle& plugin, chat::SharedSkillLoadedHook hook) {
    built.push_back("load_skill " + plugin->manifest.key + (hook ? " hooked" : " bare"));
    return form_tool("load_skill", chat::AgentsRequirement{});
  };
  // `at(0)` would throw on an empty list, so this maker also checks that it is not called for a
  // plugin without recipes.
  makers.run_recipe = [&](const std::vector<std::string>& recipes) -> chat::ToolHandle {
    built.push_back("run_recipe " + recipes.at(0));
    return nullptr;  // a tool this program lacks
  };
  const auto hook =
      std::make_shared<const chat::SkillLoadedHook>([](std::string_view, std::string_view) {});
  auto plain = std::make_shared<PluginFile>();
  plain->manifest.key = "plain";
  auto cooking = std::make_shared<PluginFile>(*plain);
  cooking->manifest.key = "cooking";
  cooking->recipes = {"loan-summary"};

  chat::ToolRegistry registry = registry_of({form_tool("a")});
  register_assistant_tools(registry, "ua-1", plain, hook, {}, makers);
  register_assistant_tools(registry, "ua-2", cooking, nullptr, {}, makers);
  // With no plugin neither maker runs, even though a hook is given, so `built` has no third skill
  // entry.
  register_assistant_tools(registry, "ua-3", nullptr, hook, {}, makers);
  EXPECT_EQ(built, (Strings{"load_skill plain hooked", "load_skill cooking bare",
                            "run_recipe loan-summary"}));
  // Each is its owner's alone; a maker that gives nothing registers nothing.
  EXPECT_EQ(offered(registry, "ua-1"), (Strings{"a", "load_skill"}));
  EXPECT_EQ(offered(registry, "ua-3"), (Strings{"a"}));
  EXPECT_EQ(registry.tools.count("run_recipe"), 0u);
}

TEST(AgentToolSet, TheOverlaySwitchesChipsOnAndAppendsNewOnesAtTheEnd) {
  auto pay = form_tool("pay");
  pay->schema = jv(R"({"type":"object","properties":{"amount":{}}})");
  pay->form_texts = {
      form_text("pay", "payment", "Payment", R"({"key":"amount","label":"Amount","type":"money"})"),
      form_text("pay", "budget", "Budget", R"({"key":"amount","label":"Amount","type":"money"})")};
  chat::ToolRegistry registry = registry_of({pay, form_tool("vin")});
  // The streamed message is evaluated only when the assertion fails, so `at("pay")` cannot throw
  // in the passing case, where the key is absent.
  ASSERT_EQ(registry.chip_errors.count("pay"), 0u) << registry.chip_errors.at("pay");

  // With chips: the matching chip turns on, nothing is added for it; a new entry goes last.
  chat::QuickToolArrangement own = chip("pay", "Payment");
  own.icon = "coin";
  set_agent_chips(registry, "agent", {own, chip("vin", "Decode")});
  // Chips match on tool and label together. `vin/Decode` exists and is only switched on, while
  // `pay/Budget` shares just its tool with `pay/Payment` and is appended. In `labels_of` output a
  // `*` marks a chip that is on by default.
  merge_chip_overlay(registry, "agent", {{"vin", "Decode"}, {"pay", "Budget"}});
  const auto& chips = *agent_chips(registry, "agent");
  EXPECT_EQ(labels_of(chips), (Strings{"pay/Payment", "vin/Decode*", "pay/Budget*"}));
  EXPECT_EQ(chips[0].icon, "coin");
  EXPECT_EQ(chips[2].icon, "");

  // Without chips: the agent's derived quick tools come first.
  registry.add_core_tools("lister", {"pay"});
  // Both `pay` forms become chips first, then the overlay turns Budget on in place. `lookup_vin`
  // is not in this registry yet is still appended: the merge does not check that a tool exists.
  merge_chip_overlay(registry, "lister", {{"pay", "Budget"}, {"lookup_vin", "Decode VIN"}});
  EXPECT_EQ(labels_of(*agent_chips(registry, "lister")),
            (Strings{"pay/Payment", "pay/Budget*", "lookup_vin/Decode VIN*"}));

  merge_chip_overlay(registry, "quiet", {});
  EXPECT_EQ(agent_chips(registry, "quiet"), nullptr) << "an empty overlay changes nothing";
}

// Sensitive inputs reach the index from two sources: the tool's own list, as for `secret`, and
// form fields flagged sensitive, as for `formed`. Tools with neither get no entry at all, so a
// lookup must allow for a missing key.
TEST(AgentToolSet, TheSensitiveIndexHoldsOnlyToolsWithSensitiveInputs) {
  EXPECT_TRUE(index_tools(registry_of({form_tool("a"), form_tool("b")})).empty());

  auto secret = form_tool("secret");
  secret->sensitive = {"pin", "applicant.ssn"};
  auto formed = form_tool("formed");
  formed->schema = jv(R"({"type":"object","properties":{"tin":{}}})");
  formed->form_texts = {form_text(
      "formed", "tin", "Tin", R"({"key":"tin","label":"TIN","type":"tax-id","sensitive":true})")};
  const SensitiveInputIndex index = index_tools(registry_of({form_tool("a"), secret, formed}));
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at("secret"), (Strings{"pin", "applicant.ssn"}));
  EXPECT_EQ(index.at("formed"), (Strings{"tin"}));
}

}  // namespace
}  // namespace norva::chat_service
