// Whole system prompts of typed turns on a real workspace: the persona of each kind of agent, the
// order of the sections and their blank-line joins, the pinned source notebook and the tools it
// withholds, the persona failures, and the external agent's own prompt.
#include <gtest/gtest.h>

#include <memory>

#include "norva-chat-service/src/agents/resolution.hpp"
#include "norva-chat-service/src/prompt/extraction.hpp"
#include "norva-chat-service/src/prompt/personas.hpp"
#include "norva-chat-service/src/prompt/sections.hpp"
#include "norva-chat-service/src/prompt/system_prompt.hpp"
#include "norva-chat-service/tests/prompt_fixture.hpp"
#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/testing/scripted_host.hpp"
#include "norva-memory-store/src/memory_store.hpp"
#include "norva-memory/src/settings.hpp"

namespace norva::chat_service {
namespace {

using namespace testing;

// Begins with a space because it is appended straight after the full stop of the "Selected source
// notebook" line, not as a section of its own.
constexpr std::string_view kSelectionNote =
    " The notebook tools read it unless the user asks for another notebook.";
// A pin record with one application, which is enough to produce a pinned applications section.
// Compare the label-only record in the first test, which produces none.
constexpr std::string_view kPin = R"({"version":1,"pinnedAt":"t","label":"Monday","source":null,)"
                                  R"("applications":[{"provider":"sync1","id":"42"}]})";

class TurnPromptTest : public PromptTest {
 protected:
  // The base fixture is constructed before this body runs, so its session_id is ready to copy into
  // the inputs.
  TurnPromptTest() { inputs.session_id = session_id; }

  // Resolves the model from the key on each call and reads the fixture's current tools and inputs.
  // A test can therefore change either one, or the stored artifacts, between two calls and see the
  // effect in the next prompt.
  TurnPrompt build(std::string_view agent_key) {
    return build_turn_system_prompt(*kit, *session, tools, resolve_turn_model(*kit, agent_key),
                                    inputs);
  }
  // Dereferences the section without a check, so a usable pin must already be stored for the
  // session. It takes its wording from the production function, so the tests check where the
  // section stands, not what it says.
  std::string pinned_applications() { return *pinned_applications_section(*session, session_id); }

  // Building a prompt can write to this registry: the pinned notebook test reads denied_tools from
  // it afterwards. Such changes last until the test ends.
  chat::ToolRegistry tools;
  TurnPromptInputs inputs;
};

TEST_F(TurnPromptTest, SectionsFollowThePersonaInOrderEachAfterABlankLine) {
  add_agent("general-assistant", "You are the general assistant.");
  add_taxonomy({{"Paystub", "[]"}});
  artifact(kSelectedSourceType,
           R"({"notebookId":"nb-1","notebookName":"Loans","documentCount":4})");
  artifact(kPinnedApplicationsType, kPin);
  inputs.automation_id = "extraction";
  inputs.carry_note = "Earlier: the member asked about rates.";

  // The key asked for differs from the agent that was added. The turn resolves to
  // general-assistant, and both the persona and the reported agent_key follow the resolved key.
  const TurnPrompt prompt = build("consumer-lending-poc");
  // The expected order is persona, source line, pinned applications, automation, carry note. Each
  // section brings one "\n\n" before it, so a missing section leaves no doubled gap.
  const std::string expected =
      "You are the general assistant.\n\nSelected source notebook: \"Loans\" (4 documents)." +
      std::string(kSelectionNote) + "\n\n" + pinned_applications() + "\n\n" +
      *extraction_automation_section(*kit, "extraction") +
      "\n\nEarlier: the member asked about rates.";
  EXPECT_EQ(prompt.text, expected);
  EXPECT_EQ(prompt.agent_key, "general-assistant");
  EXPECT_TRUE(prompt.plain_agent);
  EXPECT_EQ(prompt.context_source, std::nullopt);
  EXPECT_EQ(prompt.provider, inference::InferenceProviderId::Anthropic);
  EXPECT_FALSE(prompt.memory_added);
  // The same inputs give the same prompt, byte for byte.
  EXPECT_EQ(build("consumer-lending-poc").text, expected);

  // Without an automation, a pin or a carry note only the source line follows.
  inputs = TurnPromptInputs{session_id, std::vector<std::string>{"nb-2"}, {}, {}, {}};
  // This record has a label but no applications, so it adds no pin section. The fresh inputs have
  // also dropped the automation and the carry note, and with nb-2 as the one listed notebook the
  // stored nb-1 selection adds no line. The persona stands alone.
  artifact(kPinnedApplicationsType, R"({"label":"x"})");
  EXPECT_EQ(build("general-assistant").text, "You are the general assistant.");
}

TEST_F(TurnPromptTest, AFeatureProfileAddsItsContractOnlyWhenItIsNotBlank) {
  const std::string id = feature_notebook("Briefs", "general-assistant");
  // Stored so that the loop can show it being removed: after a build for the feature profile, no
  // selection artifact is left in the session.
  artifact(kSelectedSourceType, R"({"notebookId":"nb-1"})");
  const std::string profile_text(*chat::profile_prompt("briefing-v2"));
  const std::string source_line =
      *feature_source_line(*read_feature_profile(*kit, "general-assistant"));
  struct Case {
    std::string contract;
    std::string persona_tail;
  };
  // A contract made of whitespace adds neither heading nor gap. Any other contract is copied
  // untrimmed: the second case keeps its two leading spaces and its final newline, so three
  // newlines stand before the source line.
  for (const Case& c :
       std::vector<Case>{{" \n\t ", ""},
                         {"  Only answer from the briefs.\n",
                          "\n\nFeature notebook contract:\n  Only answer from the briefs.\n"}}) {
    // Changes the manifest in place. The next build picks up the new contract without the profile
    // being set up again.
    directory->manifests[id].prompt_context = c.contract;
    const TurnPrompt prompt = build("general-assistant");
    EXPECT_EQ(prompt.text,
              profile_text + "\n\nBriefs persona" + c.persona_tail + "\n\n" + source_line);
    // A feature profile reports its profile key instead of the agent key that was asked for, and
    // it does not count as a plain agent.
    EXPECT_EQ(prompt.agent_key, "profile:briefing-v2");
    EXPECT_FALSE(prompt.plain_agent);
    EXPECT_EQ(prompt.context_source, id);
    EXPECT_EQ(artifacts_of(kSelectedSourceType), 0u);
  }
}

TEST_F(TurnPromptTest, AUserAssistantRunsOnItsBasePersonaWithItsOwnPartAndPinnedNotebook) {
  // This catalog text must not appear in the prompt. The expected text starts with the built-in
  // persona of lending-guide, which wins over the catalog entry of the same key.
  add_agent("lending-guide", "catalog lending text");
  const std::string pinned_id = notebook("Loan files", {});
  UserAssistant assistant = user_assistant("ua-7", "lending-guide");
  assistant.name = "  Loan Desk  ";
  assistant.instructions = "   ";
  assistant.pinned_notebook_id = pinned_id;
  directory->assistants["ua-7"] = assistant;
  // A selection competes with the assistant's own pinned notebook here. The prompt names "Loan
  // files" and has no line for "Loans", so the pinned notebook wins.
  artifact(kSelectedSourceType, R"({"notebookId":"nb-1","notebookName":"Loans"})");
  artifact(kPinnedApplicationsType, kPin);

  const TurnPrompt prompt = build("ua-7");
  EXPECT_EQ(prompt.text, *builtin_agent_persona("lending-guide") + "\n\n" +
                             assemble_prompt_part(assistant) +
                             "\n\nSource notebook: \"Loan files\" is pinned to this assistant. The "
                             "notebook tools read it; no selection is needed.\n\n" +
                             pinned_applications());
  EXPECT_EQ(count_of(prompt.text, "Loan Desk"), 2u);
  EXPECT_EQ(prompt.pinned_source, (PinnedNotebook{pinned_id, "Loan files"}));
  EXPECT_EQ(prompt.context_source, pinned_id);
  EXPECT_TRUE(prompt.plain_agent);
  // The two selection tools are withheld under the base agent's key, not under "ua-7", because the
  // turn runs as lending-guide.
  EXPECT_EQ(tools.denied_tools["lending-guide"],
            (chat::ToolRegistry::NameSet{"list_source_notebooks", "select_source_notebook"}));
}

TEST_F(TurnPromptTest, ADeletedPinnedNotebookLeavesTheSelectionAndItsToolsInPlace) {
  const std::string pinned_id = notebook("Loan files", {});
  // The assistant still holds the id after the notebook is gone. The build must treat that as no
  // pin and fall back to the session's selection, not fail.
  notebooks::notebooks_registry(*kit).delete_notebook(pinned_id);
  UserAssistant assistant = user_assistant("ua-7", "norva-guide");
  assistant.pinned_notebook_id = pinned_id;
  directory->assistants["ua-7"] = assistant;
  auto plugin_file = std::make_shared<PluginFile>();
  plugin_file->manifest.key = "guide-plus";
  plugin_file->manifest.base_agent_key = "norva-guide";
  plugin_file->framing = "Explain before you act.";
  // Sets the plugin on the stored copy alone. The local assistant stays without it, so
  // assemble_prompt_part(assistant) below gives the plain part and the plugin's framing is
  // expected as a separate section after it.
  directory->assistants["ua-7"].plugin_key = "guide-plus";
  directory->plugins["guide-plus"] = plugin_file;
  // Both selection tools are registered so that the count at the end means something: 2 shows that
  // neither was withheld, where a working pin would have denied both.
  tools.insert(std::make_shared<chat::testing::StubTool>("list_source_notebooks"));
  tools.insert(std::make_shared<chat::testing::StubTool>("select_source_notebook"));
  artifact(kSelectedSourceType, R"({"notebookId":"nb-1","notebookName":"Loans"})");

  const TurnPrompt prompt = build("ua-7");
  // The stored selection has no documentCount, and the line then reads "(0 documents)".
  EXPECT_EQ(prompt.text, *builtin_agent_persona("norva-guide") + "\n\n" +
                             assemble_prompt_part(assistant) +
                             "\n\n# How this assistant works\nExplain before you act.\n\n"
                             "Selected source notebook: \"Loans\" (0 documents)." +
                             std::string(kSelectionNote));
  EXPECT_EQ(prompt.pinned_source, std::nullopt);
  EXPECT_EQ(prompt.context_source, std::nullopt);
  EXPECT_EQ(tools.tools_by_name("norva-guide").size(), 2u);
}

TEST_F(TurnPromptTest, AnAgentWithoutAPersonaEndsTheTurn) {
  struct Case {
    std::string key;
    std::string error;
  };
  // The first key names a user assistant that does not exist, the second an agent with no persona.
  // Each has its own message, compared in full, so a change of wording breaks this test.
  const std::vector<Case> cases{
      {"ua-gone", "UserAssistant: no user assistant 'ua-gone' \u2014 it may have been deleted"},
      {"underwriter",
       "WorkflowRun: workflow run failed: no persona for agent 'underwriter' in the "
       "catalog (seed it in HQ)"},
  };
  for (const Case& c : cases) {
    // The whole of build runs inside the lambda, so the error may come from resolving the model or
    // from assembling the prompt.
    EXPECT_EQ(error_text([&] { (void)build(c.key); }), c.error);
  }
}

TEST_F(TurnPromptTest, TheRecipeAuthoringAgentGetsTheGuidesOfTheConnectorsAtHand) {
  add_agent("starlark-recipe-authoring", "You write recipes.");
  tools.available_credentials = {{"sync1_username", "SYNC1_USERNAME"},
                                 {"sync1_password", "SYNC1_PASSWORD"},
                                 {"sync1_base_url", "SYNC1_BASE_URL"}};
  // Must be taken while the credentials are still set, since the result is dereferenced. Once they
  // are cleared, the same agent gets its persona and nothing more.
  const std::string guide = *recipe_authoring_prompt(tools, "starlark-recipe-authoring");
  EXPECT_EQ(build("starlark-recipe-authoring").text, "You write recipes.\n\n" + guide);
  tools.available_credentials.clear();
  EXPECT_EQ(build("starlark-recipe-authoring").text, "You write recipes.");
}

TEST_F(TurnPromptTest, AnExternalAgentKeepsItsOwnPromptAndOnlyTheCarryNote) {
  // The taxonomy, selection, pin and automation would each add a section for a catalog agent, as
  // the first test shows. They are set here to prove that an external agent's prompt leaves them
  // out.
  add_taxonomy({{"Paystub", "[]"}});
  artifact(kSelectedSourceType, R"({"notebookId":"nb-1","notebookName":"Loans"})");
  artifact(kPinnedApplicationsType, kPin);
  inputs.automation_id = "extraction";
  auto external = std::make_shared<ExternalAgent>();
  external->key = "partner-bot";
  external->prompt = "You are the partner's bot.";
  // The external agent is reached through this handle, which is why the test resolves the model
  // itself instead of calling build, which passes the bare kit.
  const ChatKitHandle handle{kit, external};
  const TurnModel model = resolve_turn_model(handle, "partner-bot");

  EXPECT_EQ(build_turn_system_prompt(*kit, *session, tools, model, inputs).text,
            "You are the partner's bot.");
  inputs.carry_note = "Carried over.";
  const TurnPrompt prompt = build_turn_system_prompt(*kit, *session, tools, model, inputs);
  EXPECT_EQ(prompt.text, "You are the partner's bot.\n\nCarried over.");
  EXPECT_FALSE(prompt.memory_added);
  // The turn still names the provider that answers it (the registry's default here).
  EXPECT_EQ(prompt.provider, inference::InferenceProviderId::Anthropic);
}

TEST_F(TurnPromptTest, TheInstitutionMemoryComesAfterTheSectionsAndBeforeTheCarryNote) {
  // An owner whose memory index holds one topic written for the default provider.
  memory::set_memory_owner(*kit, {"teller-7", false});
  set_state(memory::kMemoryCaptureSetting, "on");
  set_state(memory::kAllowChatModeSetting, "true");
  // Opened on the kit's own catalog file, so that the prompt build finds what is written here.
  memory::MemoryStore store(kit->catalog().file());
  memory::MemoryObservation observation;
  observation.id = "obs-1";
  observation.owner = "teller-7";
  observation.type = "institution_fact";
  observation.statement = "Main opens at nine";
  observation.provider = "anthropic";
  observation.created_at = observation.updated_at = std::string(kWrittenAt);
  // Stored before the topic operations because both the topic's line and the fold outcome refer to
  // "obs-1".
  store.store_captured_observation(observation);
  memory::TopicCreate topic;
  topic.id = "topic-1";
  topic.type = "institution_fact";
  topic.slug = "hours";
  topic.title = "Branch hours";
  topic.description = "When branches open";
  topic.lines = {{"Main opens at nine", {"obs-1"}}};
  topic.provider = "anthropic";
  const std::vector<memory::TopicOp> ops{topic};
  // Tells the store where the observation went: into the slug "hours", which the topic created in
  // the same call carries.
  const std::vector<memory::ObservationOutcome> outcomes{memory::FoldIntoSlug{"hours", "obs-1", 1}};
  // The callback builds the index text from the topics it is handed. With the one topic here it
  // gives "- Branch hours\n" and the hash "hash-topic-1"; the title line is what the prompt is
  // searched for later.
  store.apply_topic_ops(
      "teller-7", ops, outcomes, kWrittenAt,
      [](std::span<const memory::MemoryTopic> topics, std::span<const memory::MemoryObservation>) {
        memory::IndexBuild build;
        for (const memory::MemoryTopic& t : topics) {
          build.text += "- " + t.title + "\n";
          build.hashes.push_back({t.id, "hash-" + t.id});
        }
        build.provider = "anthropic";
        return build;
      });

  add_agent("general-assistant", "You are the general assistant.");
  artifact(kPinnedApplicationsType, kPin);
  inputs.carry_note = "Carried over.";
  const TurnPrompt prompt = build("general-assistant");
  const std::string head = "You are the general assistant.\n\n" + pinned_applications() + "\n\n";
  // These two checks are ASSERTs because the substr below relies on both ends being as expected.
  ASSERT_TRUE(prompt.text.starts_with(head)) << prompt.text;
  ASSERT_TRUE(prompt.text.ends_with("\n\nCarried over.")) << prompt.text;
  // Cuts out what lies between the head and the carry note. The 15 is the length of "\n\nCarried
  // over.", 2 newlines and 13 characters, and must change if that note does.
  const std::string memory_text =
      prompt.text.substr(head.size(), prompt.text.size() - head.size() - 15);
  EXPECT_NE(memory_text.find("- Branch hours"), std::string::npos) << memory_text;
  EXPECT_TRUE(prompt.memory_added);
  // The pin holds for the session: the next turn's prompt is the same.
  EXPECT_EQ(build("general-assistant").text, prompt.text);
}

}  // namespace
}  // namespace norva::chat_service
