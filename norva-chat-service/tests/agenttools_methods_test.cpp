// The agent-list methods of the chat family through its handler on a real workspace whose kit
// carries test tools under standard tool names: which tools each agent is offered and in which
// order, the credential probe with its one warning, quick tools from the chip overlay, the cards
// with their member order, and the resolution's errors.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "norva-catalog-store/src/db.hpp"
#include "norva-chat-host/src/reads_settings.hpp"
#include "norva-chat-service/src/agents/capabilities.hpp"
#include "norva-chat-service/src/agents/directory.hpp"
#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat-service/src/family.hpp"
#include "norva-chat-service/tests/agenttools_fixture.hpp"
#include "norva-chat-service/tests/session_fixture.hpp"
#include "norva-memory/src/settings.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/notebook_ops.hpp"
#include "norva-notebooks/src/registry.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-sdk/tests/log_capture.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::chat_service {
namespace {

using namespace testing;
using Strings = std::vector<std::string>;

chat::ToolShowcase shown(std::string title) {
  std::string description = "does " + title;
  return chat::ToolShowcase{"spark", "indigo", std::move(title), std::move(description), "ask it"};
}

struct AgentMethodsTest : ::testing::Test {
  norva::testing::TempDir dir;
  std::shared_ptr<sdk::NorvaKit> kit;
  std::map<std::string, chat::ToolHandle, std::less<>> tools;
  chat::CredentialProbe probe = [](const chat::CredentialKey& entry, bool&) {
    return entry.key == "salesforce_client_id";
  };

  AgentMethodsTest() {
    (void)sdk::testing::log_file();
    sdk::NorvaKitOptions o;
    o.config_dir = (dir.path() / "config").string();
    o.notebooks_dir = (dir.path() / "notebooks").string();
    o.disable_context_store = true;
    kit =
        sdk::open_norva_kit(o, {.operator_lines = [](std::string_view) {}, .start_logging = [] {}});

    auto render = form_tool("render_pdf");
    render->shown = shown("Render");
    auto vin = form_tool("lookup_vin");
    vin->shown = shown("VIN");
    vin->schema = jv(R"({"type":"object","properties":{"vin":{},"zip":{}}})");
    vin->form_texts = {form_text("lookup_vin", "decode", "Decode VIN",
                                 R"({"key":"vin","label":"VIN","type":"vin","required":true})")};
    auto loan = form_tool("get_loan", chat::CredentialsRequirement{
                                          {{chat::CredentialKey{"dci_api_key", "NORVA_T_DCI"}}}});
    loan->shown = shown("Loan");
    auto search = form_tool("search_loans", chat::CredentialsRequirement{{{chat::CredentialKey{
                                                "salesforce_client_id", "NORVA_T_SF"}}}});
    search->shown = shown("Search");
    for (const chat::ToolHandle& t :
         {chat::ToolHandle(render), chat::ToolHandle(vin), chat::ToolHandle(loan),
          chat::ToolHandle(search), chat::ToolHandle(form_tool("generate_image"))})
      tools.emplace(t->definition().name, t);
    use_probe(probe);
  }

  void use_probe(chat::CredentialProbe p) {
    auto known = tools;
    set_kit_tool_source(*kit, {[known](std::string_view name, chat::ToolVariant) {
                                 auto it = known.find(name);
                                 return it == known.end() ? nullptr : it->second;
                               },
                               std::move(p)});
  }

  std::string call(std::string_view method, std::string_view agent_key) {
    const std::string params = fmt::format(R"({{"agentKey":"{}"}})", agent_key);
    dispatch::Call c{*kit, method, params};
    return dispatch_chat_turns(c);
  }
};

TEST_F(AgentMethodsTest, ToolsForAgentListsTheAllowedToolsInRegistrationOrder) {
  // get_loan's credential is not configured; search_loans' is.
  EXPECT_EQ(call("chat.toolsForAgent", "general-assistant"),
            R"(["render_pdf","lookup_vin","search_loans","generate_image"])");
  EXPECT_EQ(call("chat.toolsForAgent", "consumer-lending-poc"),
            call("chat.toolsForAgent", "general-assistant"));
  // Restricted profiles see only what their lists give them.
  EXPECT_EQ(call("chat.toolsForAgent", "image-studio"), R"(["generate_image"])");
  EXPECT_EQ(call("chat.toolsForAgent", "lending-guide"), R"(["render_pdf","lookup_vin"])");
  EXPECT_EQ(call("chat.toolsForAgent", "batch-lane"), "[]");
}

TEST_F(AgentMethodsTest, QuickToolsComeFromTheOverlayOfTheKeyAsGiven) {
  EXPECT_EQ(call("chat.quickToolsForAgent", "general-assistant"), "[]");
  memory::set_memory_owner(*kit, {"teller-7", false});
  kit->catalog().file().with_connection([](sqlite::Connection& db) {
    db.execute_batch(
        "INSERT INTO memory_chip_overlay (owner, agent_key, tool, label, proposal_id, created_at)"
        " VALUES ('teller-7', 'consumer-lending-poc', 'lookup_vin', 'Decode VIN', 'p1', 't1');");
  });
  EXPECT_EQ(call("chat.quickToolsForAgent", "general-assistant"), "[]");
  EXPECT_EQ(call("chat.quickToolsForAgent", "consumer-lending-poc"),
            R"([{"tool":"lookup_vin","label":"Decode VIN","icon":"bolt","fields":[)"
            R"({"name":"vin","label":"VIN","type":"vin","parent":"text","required":true,)"
            R"("numeric":false,"sensitive":false,"options":[],"defaultOn":true}],)"
            R"("fixedInput":{},"defaultOn":true}])");
}

TEST_F(AgentMethodsTest, CapabilityCardsListTheOfferedShowcasesWithTheirTierNames) {
  EXPECT_EQ(call("chat.capabilitiesForAgent", "general-assistant"),
            R"([{"icon":"spark","tone":"indigo","label":"Render","description":"does Render",)"
            R"("example":"ask it","tool":"render_pdf","tier":"floor","featured":false},)"
            R"({"icon":"spark","tone":"indigo","label":"VIN","description":"does VIN",)"
            R"("example":"ask it","tool":"lookup_vin","tier":"floor","featured":false},)"
            R"({"icon":"spark","tone":"indigo","label":"Search","description":"does Search",)"
            R"("example":"ask it","tool":"search_loans","tier":"requires","featured":false}])");
}

TEST_F(AgentMethodsTest, AnUnreadableSecretStoreIsReportedOnceAndHidesTheGatedTools) {
  std::atomic<int> reads = 0;
  std::atomic<int> warnings = 0;
  chat_host::RequirementProbeParts parts;
  parts.has_policy_details = [] { return false; };
  parts.read_value = [&](std::string_view) -> std::optional<std::string> {
    ++reads;
    throw std::runtime_error("keychain locked");
  };
  parts.warn = [&](std::string_view key, std::string_view error) {
    ++warnings;
    sdk::log_warn("test",
                  "requirement probe: secret store read failed; gated tools hidden this "
                  "turn key={} error={}",
                  key, error);
  };
  use_probe([parts](const chat::CredentialKey& entry, bool& failed) {
    return chat_host::probe_credential(entry, failed, parts);
  });
  const std::string cards = call("chat.capabilitiesForAgent", "general-assistant");
  EXPECT_EQ(cards.find("search_loans"), std::string::npos);
  EXPECT_EQ(cards.find("get_loan"), std::string::npos);
  EXPECT_EQ(reads, 1) << "both credentials are sealed: the store is read once";
  EXPECT_EQ(warnings, 1);
}

// The standard registry is built once for the kit and again when its tools change; each turn
// gets a copy of its own, and the credentials are probed for every turn.
TEST_F(AgentMethodsTest, TheStandardRegistryIsBuiltOnceAndProbedForEveryTurn) {
  std::atomic<int> made = 0;
  std::atomic<int> probed = 0;
  const auto known = tools;
  const auto source = [&](bool has_key) {
    set_kit_tool_source(*kit, {[known, &made](std::string_view name, chat::ToolVariant) {
                                 ++made;
                                 auto it = known.find(name);
                                 return it == known.end() ? nullptr : it->second;
                               },
                               [&probed, has_key](const chat::CredentialKey&, bool&) {
                                 ++probed;
                                 return has_key;
                               }});
  };
  source(false);
  chat::ToolRegistry first = probe_tool_registry(*kit);
  const int builds = made;
  const int probes = probed;
  EXPECT_GT(builds, 0);
  EXPECT_GT(probes, 0);
  EXPECT_TRUE(first.available_credentials.empty());
  first.insert(form_tool("only_this_turn"));
  const chat::ToolRegistry second = probe_tool_registry(*kit);
  EXPECT_EQ(made, builds);
  EXPECT_EQ(probed, 2 * probes);
  EXPECT_EQ(second.tools.count("only_this_turn"), 0U);
  source(true);
  const chat::ToolRegistry third = probe_tool_registry(*kit);
  EXPECT_EQ(made, 2 * builds);
  EXPECT_EQ(third.available_credentials.size(), static_cast<size_t>(probes));
}

// A directory that knows one user assistant, whose plugin is not installed.
class OneAssistant final : public AgentDirectory {
 public:
  std::optional<UserAssistant> find_user_assistant(sdk::NorvaKit&,
                                                   std::string_view id) const override {
    if (id != "ua-teller") return std::nullopt;
    UserAssistant assistant;
    assistant.id = "ua-teller";
    assistant.name = "Teller";
    assistant.base_agent_key = "general-assistant";
    assistant.plugin_key = "branch-kit";
    return assistant;
  }
};

TEST_F(AgentMethodsTest, AnAgentThatCannotBeResolvedFailsTheListsButHasNoCards) {
  set_agent_directory(*kit, std::make_shared<OneAssistant>());
  for (std::string_view method : {"chat.toolsForAgent", "chat.quickToolsForAgent"}) {
    EXPECT_EQ(kit_error_text([&] { call(method, "ua-teller"); }),
              "plugin 'branch-kit' is not installed")
        << method;
  }
  EXPECT_EQ(call("chat.capabilitiesForAgent", "ua-teller"), "[]");
  dispatch::Call missing{*kit, "chat.toolsForAgent", "{}"};
  EXPECT_THROW(dispatch_chat_turns(missing), json::Error);
}

// A directory whose feature notebooks all have one manifest with two example prompts.
class TwoPrompts final : public AgentDirectory {
 public:
  std::optional<FeatureManifest> read_feature_manifest(sdk::NorvaKit&,
                                                       std::string_view) const override {
    return FeatureManifest{"persona", "contract",
                           R"([{"label":"Rates","example":"What is the rate?"},)"
                           R"({"label":"Docs","example":"List them","icon":"doc","tone":"amber",)"
                           R"("description":"Lists documents"}, 7])"};
  }
};

TEST_F(AgentMethodsTest, AFeatureNotebooksExamplePromptsCloseTheCardsAsPersonaCards) {
  const notebooks::NotebookSummary feature =
      notebooks::notebooks_registry(*kit).create_notebook("Rates desk", std::nullopt);
  notebooks::set_notebook_metadata_entries(notebooks::bind_notebook_handle(*kit, feature.id),
                                           {{"norva.feature.kind", "general-assistant"},
                                            {"norva.feature.requiredToolProfile", "briefing-v2"}},
                                           platform::default_env());
  set_agent_directory(*kit, std::make_shared<TwoPrompts>());
  const std::string cards = call("chat.capabilitiesForAgent", "general-assistant");
  const std::string personas =
      R"({"icon":"message","tone":"indigo","label":"Rates","description":"What is the rate?",)"
      R"("example":"What is the rate?","tool":"","tier":"persona","featured":true},)"
      R"({"icon":"doc","tone":"amber","label":"Docs","description":"Lists documents",)"
      R"("example":"List them","tool":"","tier":"persona","featured":true}])";
  ASSERT_GT(cards.size(), personas.size());
  EXPECT_EQ(cards.substr(cards.size() - personas.size()), personas) << cards;
  EXPECT_NE(cards.find(R"("tool":"render_pdf")"), std::string::npos) << cards;
}

}  // namespace
}  // namespace norva::chat_service
