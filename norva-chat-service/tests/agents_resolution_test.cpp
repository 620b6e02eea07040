// Who answers a chat: lane names, feature notebooks claiming an agent, user assistants and their
// plugins, the recipe-authoring refusal, the persona fallbacks and the chat-session check.
#include <gtest/gtest.h>

#include "norva-chat-service/src/agents/resolution.hpp"
#include "norva-chat-service/src/delivery.hpp"
#include "norva-chat-service/tests/agents_fixture.hpp"
#include "norva-chat/src/agent_profiles.hpp"
#include "norva-notebooks/src/registry.hpp"

namespace norva::chat_service {
namespace {

using namespace testing;
using sdk::testing::log_offset;
using sdk::testing::log_since;

TEST(AssistantIds, NeedTheWholePrefixAndMoreThanTwoBytes) {
  EXPECT_TRUE(is_assistant_id("ua-"));
  EXPECT_TRUE(is_assistant_id("ua-42"));
  EXPECT_FALSE(is_assistant_id("ua"));
  EXPECT_FALSE(is_assistant_id("uax"));
  EXPECT_FALSE(is_assistant_id("xua-1"));
  EXPECT_FALSE(is_assistant_id(""));
}

TEST(ExamplePrompts, KeepObjectsWithLabelAndExampleAndFillTheDefaults) {
  const auto prompts = parse_example_prompts(
      R"([{"label":"Rates","example":"What is the rate?"},
          {"label":"Fees","example":"Any fees?","icon":"coin","tone":"green","description":"d"},
          {"label":"no example"}, 7, {"label":1,"example":"x"}])");
  EXPECT_EQ(prompts, (std::vector<ExamplePrompt>{
                         {"message", "indigo", "Rates", "What is the rate?", "What is the rate?"},
                         {"coin", "green", "Fees", "d", "Any fees?"}}));
  EXPECT_TRUE(parse_example_prompts(R"({"label":"a","example":"b"})").empty());
  EXPECT_TRUE(parse_example_prompts("not json").empty());
}

TEST_F(AgentsTest, LaneNamesResolveAsTheirCurrentKeys) {
  EXPECT_EQ(resolve_agent_profile(*kit, "batch-lane").agent_key, "profile:group-recipe-v2");
  EXPECT_EQ(resolve_agent_profile(*kit, "consumer-lending-poc").agent_key, "general-assistant");
  // A feature notebook claiming the current key claims the lane name too.
  feature_notebook("Lending", "general-assistant");
  const ResolvedAgent lane = resolve_agent_profile(*kit, "consumer-lending-poc");
  EXPECT_EQ(lane.agent_key, "profile:briefing-v2");
  ASSERT_TRUE(lane.feature);
  EXPECT_EQ(lane.feature->notebook_name, "Lending");
}

TEST_F(AgentsTest, OfTwoNotebooksClaimingAKindTheNewestImportWinsWithOneWarning) {
  feature_notebook("March", "lending-guide",
                   {{"norva.feature.importedAt", "2026-03-10T08:00:00.000Z"}});
  feature_notebook("April", "lending-guide",
                   {{"norva.feature.importedAt", "2026-04-02T08:00:00.000Z"}},
                   R"([{"label":"Rates","example":"What is the rate?"}])");
  feature_notebook("Unstamped", "lending-guide");

  const long offset = log_offset();
  const ResolvedAgent agent = resolve_agent_profile(*kit, "lending-guide");
  const std::string log = log_since(offset);

  EXPECT_EQ(agent.agent_key, "profile:briefing-v2");
  EXPECT_EQ(agent.plugin, nullptr);
  ASSERT_TRUE(agent.feature);
  const FeatureProfile& profile = *agent.feature;
  EXPECT_EQ(profile.notebook_name, "April");
  EXPECT_EQ(profile.persona, "April persona");
  EXPECT_EQ(profile.prompt_context, "April contract");
  EXPECT_EQ(profile.profile_text, *chat::profile_prompt("briefing-v2"));
  ASSERT_EQ(profile.example_prompts.size(), 1u);
  EXPECT_EQ(profile.example_prompts[0].label, "Rates");
  EXPECT_EQ(count_of(log,
                     "more than one installed notebook claims this feature kind; using the "
                     "newest import kind=lending-guide copies=3"),
            1u)
      << log;
}

TEST_F(AgentsTest, FeatureNotebookMetadataGivesTheProfileModelAndEffort) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> metadata;
    bool manifest = true;
    bool profile = true;
    std::optional<std::string> model = std::nullopt;
    std::optional<inference::EffortLevel> effort = std::nullopt;
  };
  const Case cases[] = {
      {"trimmed model", {{"norva.feature.model", "  claude-x  "}}, true, true, "claude-x"},
      {"other model", {{"norva.feature.model", "gpt-5"}}},
      {"effort",
       {{"norva.feature.effort", " max "}},
       true,
       true,
       std::nullopt,
       inference::EffortLevel::Max},
      {"capital effort", {{"norva.feature.effort", "High"}}},
      {"unknown effort", {{"norva.feature.effort", "extreme"}}},
      {"no profile", {{"norva.feature.requiredToolProfile", ""}}, true, false},
      {"unknown profile", {{"norva.feature.requiredToolProfile", "briefing-v3"}}, true, false},
      {"no manifest", {}, false, false},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> metadata = c.metadata;
    const std::string kind = "kind-" + std::to_string(&c - cases);
    if (c.name == "no profile") {
      metadata.erase("norva.feature.requiredToolProfile");
      metadata["norva.feature.kind"] = kind;
      notebook(c.name, metadata);
    } else {
      const std::string id = feature_notebook(c.name, kind, metadata);
      if (!c.manifest) directory->manifests.erase(id);
    }
    const std::optional<FeatureProfile> profile = read_feature_profile(*kit, kind);
    ASSERT_EQ(profile.has_value(), c.profile) << c.name;
    // Without a profile the agent resolves as if nothing claimed it.
    EXPECT_EQ(resolve_agent_profile(*kit, kind).agent_key, c.profile ? "profile:briefing-v2" : kind)
        << c.name;
    if (!profile) continue;
    EXPECT_EQ(profile->model, c.model) << c.name;
    EXPECT_EQ(profile->effort, c.effort) << c.name;
  }
}

TEST_F(AgentsTest, AssistantsResolveToTheirBaseAndRecipeAuthoringIsRefusedAsABase) {
  directory->assistants["ua-plain"] = user_assistant("ua-plain", "consumer-lending-poc");
  directory->assistants["ua-plugged"] = user_assistant("ua-plugged", "lending-guide", "helper");
  directory->plugins["helper"] = plugin("helper", "batch-lane");
  directory->assistants["ua-lane"] = user_assistant("ua-lane", "starlark-recipe-authoring");
  directory->assistants["ua-lane-plugin"] =
      user_assistant("ua-lane-plugin", "general-assistant", "authoring");
  directory->plugins["authoring"] = plugin("authoring", "starlark-recipe-authoring");
  directory->assistants["ua-missing"] = user_assistant("ua-missing", "general-assistant", "gone");

  const ResolvedAgent plain = resolve_agent_profile(*kit, "ua-plain");
  EXPECT_EQ(plain.agent_key, "general-assistant");
  EXPECT_EQ(plain.plugin, nullptr);
  const ResolvedAgent plugged = resolve_agent_profile(*kit, "ua-plugged");
  EXPECT_EQ(plugged.agent_key, "profile:group-recipe-v2");  // the plugin's base wins
  EXPECT_EQ(plugged.plugin, directory->plugins["helper"]);

  EXPECT_EQ(error_text([&] { resolve_agent_profile(*kit, "ua-lane"); }),
            "UserAssistant: 'starlark-recipe-authoring' is a recipe-authoring lane; a named "
            "assistant or plugin cannot be based on it");
  EXPECT_EQ(error_text([&] { resolve_agent_profile(*kit, "ua-lane-plugin"); }),
            "Plugin: plugin 'authoring': 'starlark-recipe-authoring' is a recipe-authoring lane; "
            "a named assistant or plugin cannot be based on it");
  EXPECT_EQ(error_text([&] { resolve_agent_profile(*kit, "ua-missing"); }),
            "Plugin: plugin 'gone' is not installed");
  // The key itself may be the recipe-authoring lane.
  EXPECT_EQ(resolve_agent_profile(*kit, "starlark-recipe-authoring").agent_key,
            "starlark-recipe-authoring");
}

TEST_F(AgentsTest, TheStandardDirectoryKnowsNoAssistantAndNoPlugin) {
  set_agent_directory(*kit, nullptr);
  EXPECT_EQ(resolve_agent_profile(*kit, "ua-1").agent_key, "ua-1");
  EXPECT_EQ(error_text([&] { plugin_of_assistant(*kit, user_assistant("ua-1", "x", "p")); }),
            "Plugin: plugin 'p' is not installed");
  EXPECT_EQ(resolve_session_assistant(*kit, "ua-1"), nullptr);
}

TEST_F(AgentsTest, BasePersonasFallBackToTheGeneralAssistantAndThenTheBuiltInPersona) {
  const std::string builtin = builtin_assistant_persona();
  EXPECT_EQ(builtin.size(), 406u);
  const std::string group = std::string(*chat::group_recipe_prompt("profile:group-recipe-v2"));
  struct Case {
    std::string base;
    std::string persona;
    std::string warning;  // empty: none
  };
  const auto check = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      const long offset = log_offset();
      EXPECT_EQ(resolve_assistant_persona(*kit, c.base), c.persona) << c.base;
      const std::string log = log_since(offset);
      if (c.warning.empty()) {
        EXPECT_EQ(log, "") << c.base;
      } else {
        EXPECT_EQ(count_of(log, c.warning + " base=" + c.base), 1u) << c.base << "\n" << log;
      }
    }
  };
  const std::string not_in_catalog =
      "user assistant's base persona is not in the catalog; running on the general assistant's";
  const std::string no_persona =
      "no catalog persona for a user assistant's base; running on the built-in persona";

  // No catalog agents at all.
  check({{"lending-desk", builtin, no_persona},
         {"general-assistant", builtin, no_persona},
         {"profile:group-recipe-v2", group, ""},
         {"context-assistant", std::string(chat::agent_profile_prompt()), ""}});
  add_agent("general-assistant", "general persona");
  add_agent("lending-desk", "desk persona");
  check({{"lending-desk", "desk persona", ""},
         {"collections", "general persona", not_in_catalog},
         {"commercial-loan-modification", "general persona", ""}});
  add_agent("profile:group-recipe-v2", "catalog group persona");
  check({{"profile:group-recipe-v2", "catalog group persona", ""}});
}

TEST_F(AgentsTest, SessionAssistantsGiveOnlyVoicePlugins) {
  directory->plugins["voice"] = plugin("voice", "general-assistant", std::nullopt, true);
  directory->plugins["typed"] = plugin("typed");
  directory->assistants["ua-voice"] = user_assistant("ua-voice", "general-assistant", "voice");
  directory->assistants["ua-typed"] = user_assistant("ua-typed", "general-assistant", "typed");
  directory->assistants["ua-gone"] = user_assistant("ua-gone", "general-assistant", "gone");
  directory->assistants["ua-bare"] = user_assistant("ua-bare", "general-assistant");

  EXPECT_EQ(resolve_session_assistant(*kit, "ua-voice"), directory->plugins["voice"]);
  for (const char* id : {"ua-typed", "ua-gone", "ua-bare", "ua-nobody"}) {
    EXPECT_EQ(resolve_session_assistant(*kit, id), nullptr) << id;
  }
}

TEST_F(AgentsTest, RequireChatSessionReadsTheStoredScopeOfAnExistingSession) {
  EXPECT_EQ(error_text([&] { require_chat_session(*kit, "nope"); }),
            "NotebookScope: no chat session \"nope\"");
  const std::string session =
      notebooks::create_notebook_file(kit->chats_dir(), "Chat", platform::default_env()).id;
  EXPECT_EQ(require_chat_session(*kit, session), std::nullopt);
  {
    notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(*kit, session);
    notebook_file::NotebookMetadata metadata = db.select_notebook_meta_metadata();
    metadata["norva.chat.notebookScope"] = R"({"notebookIds":["a","b"]})";
    db.update_notebook_meta_metadata(metadata, std::string(kWrittenAt));
  }
  EXPECT_EQ(require_chat_session(*kit, session), (std::vector<std::string>{"a", "b"}));
}

TEST_F(AgentsTest, RecipeAuthoringRunsOnTheRegistrysDefaultProvider) {
  EXPECT_EQ(recipe_authoring_provider(*kit), "anthropic");
}

}  // namespace
}  // namespace norva::chat_service

namespace norva::chat_service {
namespace {

TEST_F(AgentsTest, TheStandardDirectoryReadsAFeatureNotebooksManifestTable) {
  set_agent_directory(*kit, nullptr);
  struct Case {
    const char* name;
    const char* sql;  // run on the notebook's file; empty for none
    std::optional<std::vector<std::string>> manifest;
  };
  const Case cases[] = {
      {"no table", "", std::nullopt},
      {"empty table", "CREATE TABLE feature_manifest (persona, prompt_context, example_prompts)",
       std::nullopt},
      {"full row",
       "CREATE TABLE feature_manifest (persona, prompt_context, example_prompts);"
       "INSERT INTO feature_manifest VALUES ('Guide', 'Use the rates.', '[{\"label\":\"x\"}]');"
       "INSERT INTO feature_manifest VALUES ('Second', 'ignored', '[]')",
       std::vector<std::string>{"Guide", "Use the rates.", R"([{"label":"x"}])"}},
      {"null examples",
       "CREATE TABLE feature_manifest (persona, prompt_context, example_prompts);"
       "INSERT INTO feature_manifest VALUES ('Guide', 'Context', NULL)",
       std::vector<std::string>{"Guide", "Context", "[]"}},
      {"numeric examples",
       "CREATE TABLE feature_manifest (persona, prompt_context, example_prompts);"
       "INSERT INTO feature_manifest VALUES ('Guide', 'Context', 7)",
       std::vector<std::string>{"Guide", "Context", "[]"}},
      {"null context",
       "CREATE TABLE feature_manifest (persona, prompt_context, example_prompts);"
       "INSERT INTO feature_manifest VALUES ('Guide', NULL, '[]')",
       std::nullopt},
      {"missing column", "CREATE TABLE feature_manifest (persona, prompt_context)", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string id = notebook(c.name, {});
    const std::filesystem::path path = notebooks::resolve_notebook_ref(*kit, id).path();
    if (*c.sql != '\0') sqlite::Connection::open(path.string()).execute_batch(c.sql);
    const std::optional<FeatureManifest> read =
        agent_directory(*kit)->read_feature_manifest(*kit, id);
    if (!c.manifest) {
      EXPECT_FALSE(read.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(read.has_value()) << c.name;
    EXPECT_EQ(
        (std::vector<std::string>{read->persona, read->prompt_context, read->example_prompts}),
        *c.manifest)
        << c.name;
  }
  EXPECT_FALSE(agent_directory(*kit)->read_feature_manifest(*kit, "no-such-notebook").has_value());
}

TEST_F(AgentsTest, AFeatureProfileThroughTheStandardDirectoryTakesTheLaterImportsManifest) {
  set_agent_directory(*kit, nullptr);
  for (const auto& [name, imported] :
       std::vector<std::pair<std::string, std::string>>{{"March", "2026-03-10T08:00:00.000Z"},
                                                        {"April", "2026-04-02T08:00:00.000Z"},
                                                        {"Unstamped", ""}}) {
    std::map<std::string, std::string> metadata{
        {"norva.feature.kind", "lending-guide"},
        {"norva.feature.requiredToolProfile", "briefing-v1"}};
    if (!imported.empty()) metadata["norva.feature.importedAt"] = imported;
    const std::string id = notebook(name, metadata);
    sqlite::Connection::open(notebooks::resolve_notebook_ref(*kit, id).path().string())
        .execute_batch(
            "CREATE TABLE feature_manifest (persona, prompt_context, example_prompts);"
            "INSERT INTO feature_manifest VALUES ('" +
            name + " persona', '" + name + " contract', NULL)");
  }
  const std::optional<FeatureProfile> profile = read_feature_profile(*kit, "lending-guide");
  ASSERT_TRUE(profile.has_value());
  EXPECT_EQ(profile->persona, "April persona");
  EXPECT_EQ(profile->prompt_context, "April contract");
}

}  // namespace
}  // namespace norva::chat_service
