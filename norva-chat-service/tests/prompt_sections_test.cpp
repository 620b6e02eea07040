// The builders of a turn's system prompt one by one: built-in personas, the assistant's own part,
// the source lines, the pinned applications, the connector guides, the context assistant's note
// and the tool argument index.
#include <gtest/gtest.h>

#include <memory>

#include "norva-chat-service/src/agents/resolution.hpp"
#include "norva-chat-service/src/prompt/personas.hpp"
#include "norva-chat-service/src/prompt/sections.hpp"
#include "norva-chat-service/src/prompt/sources.hpp"
#include "norva-chat-service/tests/prompt_fixture.hpp"
#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/testing/scripted_host.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::chat_service {
namespace {

using namespace testing;
using sdk::testing::log_offset;
using sdk::testing::log_since;

// Checks the separate builders of the system prompt against exact text, from personas and
// assistant instructions to source lines, pinned applications and tool arguments. Tests on the
// session write JSON artifacts, such as the pin built here with ids A1 up to the given count, and
// then call a builder that reads them back. Within a test the newest artifact of a type counts, so
// a later write replaces what an earlier one showed. The builders that need no session are called
// directly on values. An empty optional stands for a part that is left out of the prompt.
std::string pin_snapshot(std::string_view label, size_t count) {
  std::string apps;
  for (size_t i = 1; i <= count; ++i) {
    if (!apps.empty()) apps += ",";
    apps += R"({"provider":"meridianlink","id":"A)" + std::to_string(i) + R"("})";
  }
  // Doubled braces come out as single ones in the JSON. The label goes in unescaped, so one with
  // quotes or backslashes would break the snapshot and needs its own JSON.
  return fmt::format(
      R"({{"version":1,"pinnedAt":"t","label":"{}","source":null,"applications":[{}]}})", label,
      apps);
}

TEST_F(AgentsTest, BuiltInPersonasComeWithoutTheCatalogAndTheMemberGuideSharesTheLendingRules) {
  // The catalog gets an assistant with the id of a built-in one, so the checks show that the
  // built-in text wins.
  add_agent("norva-guide", "catalog text");
  const std::optional<std::string> guide = load_agent_persona(*kit, "norva-guide");
  ASSERT_TRUE(guide);
  EXPECT_EQ(*guide, *builtin_agent_persona("norva-guide"));
  EXPECT_NE(*guide, "catalog text");

  const std::string lending = *load_agent_persona(*kit, "lending-guide");
  const std::string member = *load_agent_persona(*kit, "member-guide");
  const size_t role_end = lending.find("</role>");
  ASSERT_NE(role_end, std::string::npos);
  // The closing role tag is 7 characters long, so this takes everything after it. Trimming removes
  // the line breaks at the ends, and the exact separators are then spelled out in the search
  // below.
  const std::string shared = std::string(json::trim_unicode(lending.substr(role_end + 7)));
  // The member guide's own opening ends at its own role, then one line break and the shared
  // rules, then a blank line and its closing text.
  const size_t at = member.find("</role>\n" + shared + "\n\n");
  EXPECT_NE(at, std::string::npos) << member;
  // The tag found first is the one before the shared rules, so the lending guide's own role has
  // not been carried along.
  EXPECT_EQ(member.find("</role>"), at);
  // Adds up the tag (7), one line break, the shared rules and the blank line (2). A longer text
  // means that closing words of its own follow.
  EXPECT_GT(member.size(), at + 7 + 1 + shared.size() + 2);
  EXPECT_EQ(builtin_agent_persona("general-assistant"), std::nullopt);
  // The same persona at every call.
  EXPECT_EQ(*load_agent_persona(*kit, "member-guide"), member);
}

TEST(AssistantPart, ShowsTheTrimmedNameTwiceAndOnlyInstructionsThatAreNotBlank) {
  UserAssistant spaced;
  spaced.name = "  Loan Desk \t";
  spaced.instructions = " \n ";
  UserAssistant plain;
  plain.name = "Loan Desk";
  const std::string part = assemble_prompt_part(spaced);
  // Instructions of nothing but white space count as none, and the name is trimmed, so both
  // assistants give the same text.
  EXPECT_EQ(part, assemble_prompt_part(plain));
  EXPECT_EQ(count_of(part, "Loan Desk"), 2u);
  EXPECT_EQ(count_of(part, " Loan Desk "), 0u);

  UserAssistant instructed = plain;
  instructed.instructions = "  Always answer in Spanish.\n";
  const std::string with = assemble_prompt_part(instructed);
  // Instructions are added after the part that every assistant gets, so the text without them is a
  // prefix of the text with them.
  EXPECT_TRUE(with.starts_with(part)) << with;
  EXPECT_TRUE(with.ends_with(":\nAlways answer in Spanish.")) << with;
}

TEST(ProviderLines, FollowTheLineFormatEscapedAndCutAtTheEnd) {
  const std::vector<los_tools::PinnedApp> apps{
      {"sync1", "42", std::nullopt, "", ""},
      {"meridianlink", "A-7", "g", "Jo <Smith> & Co", "Pre-approved"},
      {"<other>", "9", std::nullopt, "", "Open"},
      {"sync1", "x", std::nullopt, "Ann ", ""},
  };
  // A known provider gets its display name, an unknown one is shown escaped. An empty name in the
  // middle leaves two spaces before the status, as in "#9  (Open)", while white space at the end
  // of a line is cut, so "Ann " ends in "Ann". The optional third value, "g", does not appear.
  EXPECT_EQ(pinned_application_lines(apps, 20),
            (std::vector<std::string>{
                "- Sync1 #42", "- MeridianLink #A-7 Jo &lt;Smith&gt; &amp; Co (Pre-approved)",
                "- &lt;other&gt; #9  (Open)", "- Sync1 #x Ann"}));
  // The limit just cuts the list; no line about the remaining three is added at this level.
  EXPECT_EQ(pinned_application_lines(apps, 1), (std::vector<std::string>{"- Sync1 #42"}));
  // An ampersand is escaped even where it already begins an entity, so "&lt;" becomes "&amp;lt;".
  // Double quotes stay as they are here.
  EXPECT_EQ(html_escape("&lt; a<b>c & \"d\""), "&amp;lt; a&lt;b&gt;c &amp; \"d\"");
}

TEST_F(PromptTest, PinnedApplicationsShowTwentyLinesAndCountTheRest) {
  struct Case {
    size_t count;
    std::string tail;  // what follows the twentieth line
  };
  const std::vector<Case> cases{
      {23, "- MeridianLink #A20\n- \u2026and 3 more\n</pinned_applications>"},
      {20, "- MeridianLink #A20\n</pinned_applications>"},
  };
  // Each pass adds a newer pin, which takes the place of the one before. With 23 applications 20
  // lines are shown and the last line counts 3; with exactly 20 there is no such line.
  for (const Case& c : cases) {
    artifact(kPinnedApplicationsType, pin_snapshot("Week", c.count));
    const std::optional<std::string> section = pinned_applications_section(*session, session_id);
    ASSERT_TRUE(section) << c.count;
    EXPECT_TRUE(section->ends_with(c.tail)) << *section;
    EXPECT_EQ(count_of(*section, "\n- MeridianLink #"), 20u) << c.count;
    EXPECT_NE(section->find("<pinned_applications label=\"Week\">\n- MeridianLink #A1\n"),
              std::string::npos);
  }
  // The newest pin counts: one with no applications gives no section.
  artifact(kPinnedApplicationsType, pin_snapshot("Week", 0));
  EXPECT_EQ(pinned_applications_section(*session, session_id), std::nullopt);
  // A snapshot that lacks the applications key is treated like one with an empty list: no section.
  artifact(kPinnedApplicationsType, R"({"label":"no applications key"})");
  EXPECT_EQ(pinned_applications_section(*session, session_id), std::nullopt);
}

TEST_F(PromptTest, APinLabelIsEscapedWithDoubleQuotesAsEntities) {
  artifact(kPinnedApplicationsType,
           R"({"version":1,"pinnedAt":"t","label":"Tom \"TJ\" <A&B>","source":null,)"
           R"("applications":[{"provider":"sync1","id":"42"}]})");
  const std::optional<std::string> section = pinned_applications_section(*session, session_id);
  ASSERT_TRUE(section);
  // The label stands inside a quoted attribute, so its double quotes become entities too, in
  // addition to the characters html_escape handles.
  EXPECT_TRUE(section->ends_with(
      "<pinned_applications label=\"Tom &quot;TJ&quot; &lt;A&amp;B&gt;\">\n- Sync1 #42\n"
      "</pinned_applications>"))
      << *section;
  // Pins are looked up by session id, so another id finds nothing even in the same file.
  EXPECT_EQ(pinned_applications_section(*session, "another-session"), std::nullopt);
}

TEST_F(PromptTest, TheSelectedSourceLineNeedsASelectionInsideTheScope) {
  const std::string briefs = feature_notebook("Briefs", "briefing-kind");
  // An empty contract is set on purpose: the last case below expects the contract heading all the
  // same, with nothing after it.
  directory->manifests[briefs].prompt_context = "";
  struct Case {
    std::string content;
    std::optional<std::vector<std::string>> scope;
    std::optional<std::string> line;
  };
  const std::string note = " The notebook tools read it unless the user asks for another notebook.";
  // A missing or negative document count reads as 0. Under a scope the id must be listed: "nb-1"
  // under "nb-2" gives no line, nor does a selection without an id under an empty scope. With no
  // scope at all, even a selection without id and name gives a line, with an empty name.
  // Unreadable JSON gives none.
  const std::vector<Case> cases{
      {R"({"notebookId":"nb-1","notebookName":"Loans","documentCount":12})", std::nullopt,
       "Selected source notebook: \"Loans\" (12 documents)." + note},
      {R"({"notebookId":"nb-1","notebookName":"Loans"})", std::vector<std::string>{"nb-1"},
       "Selected source notebook: \"Loans\" (0 documents)." + note},
      {R"({"notebookId":"nb-1","notebookName":"Loans","documentCount":-2})", std::nullopt,
       "Selected source notebook: \"Loans\" (0 documents)." + note},
      {R"({"notebookId":"nb-1","notebookName":"Loans","documentCount":3})",
       std::vector<std::string>{"nb-2"}, std::nullopt},
      {R"({"notebookName":"Loans","documentCount":3})", std::vector<std::string>{}, std::nullopt},
      {R"({"documentCount":3})", std::nullopt,
       "Selected source notebook: \"\" (3 documents)." + note},
      {"not json", std::nullopt, std::nullopt},
      // A feature notebook brings its contract, even an empty one.
      {R"({"notebookId":")" + briefs + R"(","notebookName":"Briefs","documentCount":1})",
       std::nullopt,
       "Selected source notebook: \"Briefs\" (1 documents)." + note +
           "\n\nFeature notebook contract:\n"},
  };
  for (const Case& c : cases) {
    // Each case is written as a new artifact on top of the earlier ones, so the expected line also
    // depends on the newest selection being the one read.
    artifact(kSelectedSourceType, c.content);
    EXPECT_EQ(selected_source_line(*kit, *session, session_id, nullptr, c.scope), c.line)
        << c.content;
  }
}

// Through the standard directory, a selected notebook's own manifest table gives the contract.
TEST_F(PromptTest, TheSelectedSourceLineCarriesTheManifestsPromptContext) {
  set_agent_directory(*kit, nullptr);
  const std::string rates = notebook("Rates", {});
  // Opens the notebook's own file and adds the manifest table to it. The connection is a temporary
  // that closes at the end of the statement, before the line is built.
  sqlite::Connection::open(notebooks::resolve_notebook_ref(*kit, rates).path().string())
      .execute_batch(
          "CREATE TABLE feature_manifest (persona, prompt_context, example_prompts);"
          "INSERT INTO feature_manifest VALUES ('Guide', 'Quote the posted rates only.', NULL)");
  artifact(kSelectedSourceType,
           R"({"notebookId":")" + rates + R"(","notebookName":"Rates","documentCount":2})");
  EXPECT_EQ(selected_source_line(*kit, *session, session_id, nullptr, std::nullopt),
            "Selected source notebook: \"Rates\" (2 documents). The notebook tools read it unless "
            "the user asks for another notebook." +
                feature_contract_line("Quote the posted rates only."));
}

// The rows are written out of time order, with the oldest last, so the creation time decides and
// not the order of writing. Between the two rows of 11:00 the one written later, "second", wins.
TEST_F(PromptTest, TheNewestSelectionIsTheLaterOfEqualTimes) {
  artifact(kSelectedSourceType, R"({"notebookId":"old"})", "2026-03-01T10:00:00.000Z");
  artifact(kSelectedSourceType, R"({"notebookId":"first"})", "2026-03-01T11:00:00.000Z");
  artifact(kSelectedSourceType, R"({"notebookId":"second"})", "2026-03-01T11:00:00.000Z");
  artifact(kSelectedSourceType, R"({"notebookId":"older"})", "2026-03-01T09:00:00.000Z");
  EXPECT_EQ(cel_source_notebook(*session, session_id), "second");
  // The newest selection holds a number where the id should be a string. The answer is then empty;
  // it does not fall back to "second".
  artifact(kSelectedSourceType, R"({"notebookId":7})", "2026-03-01T12:00:00.000Z");
  EXPECT_EQ(cel_source_notebook(*session, session_id), std::nullopt);
}

TEST_F(PromptTest, UnderAFeatureProfileSelectionsAreClearedAndOnlyTwoProfilesNameTheirNotebook) {
  FeatureProfile feature;
  feature.notebook_id = "nb-feature";
  feature.notebook_name = "Rate sheet";
  struct Case {
    std::string profile;
    bool has_line;
  };
  for (const Case& c : std::vector<Case>{{"profile:briefing-v2", true},
                                         {"profile:read-only-sql-v1", true},
                                         {"profile:group-recipe-v2", false}}) {
    // Each pass writes a fresh selection and a detail row below it, because the call under test
    // removes both.
    const std::string selection = artifact(kSelectedSourceType, R"({"notebookId":"nb-1"})");
    artifact("cel-source-detail", "{}", std::nullopt, selection);
    feature.profile_key = c.profile;
    // Passing a feature profile clears the stored selection for all three profiles, including the
    // one that gets no line, so the clearing does not depend on the line.
    const std::optional<std::string> line =
        selected_source_line(*kit, *session, session_id, &feature, std::nullopt);
    EXPECT_EQ(artifacts_of(kSelectedSourceType), 0u) << c.profile;
    EXPECT_EQ(artifacts_of("cel-source-detail"), 0u) << c.profile;
    EXPECT_EQ(line.has_value(), c.has_line) << c.profile;
    // feature_source_notebook has to agree with the line: a profile either names its notebook in
    // both or in neither.
    EXPECT_EQ(feature_source_notebook(feature).has_value(), c.has_line) << c.profile;
    if (line) {
      EXPECT_TRUE(line->starts_with("Source notebook: \"Rate sheet\" is ")) << *line;
    }
  }
}

TEST_F(PromptTest, AStaleSelectionThatCannotBeClearedIsLoggedAndLeftAlone) {
  artifact(kSelectedSourceType, R"({"notebookId":"nb-1"})");
  FeatureProfile feature;
  feature.profile_key = "profile:briefing-v2";
  feature.notebook_name = "Rate sheet";
  // A trigger refuses every deletion of an artifact, so the clearing fails.
  sqlite::Connection::open((kit->chats_dir() / (session_id + ".norvanb")).string())
      .execute(
          "CREATE TRIGGER keep_artifacts BEFORE DELETE ON artifacts "
          "BEGIN SELECT RAISE(ABORT, 'kept'); END");
  // Taken just before the call, so the check below sees only what this call logs.
  const long offset = log_offset();
  const std::optional<std::string> line =
      selected_source_line(*kit, *session, session_id, &feature, std::nullopt);
  // The failed deletion is not passed on: the line is still built from the feature profile, while
  // the selection stays in the file and the log names the session.
  EXPECT_TRUE(line);
  EXPECT_EQ(artifacts_of(kSelectedSourceType), 1u);
  EXPECT_NE(log_since(offset).find("could not clear a stale source pin session_id=" + session_id),
            std::string::npos)
      << log_since(offset);
}

TEST_F(PromptTest, APinnedNotebookIsNamedWhileItExists) {
  const std::string id = notebook("Loan files", {});
  UserAssistant assistant = user_assistant("ua-1", "general-assistant");
  EXPECT_EQ(pinned_source_notebook(*kit, assistant), std::nullopt);
  assistant.pinned_notebook_id = id;
  const std::optional<PinnedNotebook> pinned = pinned_source_notebook(*kit, assistant);
  // The assistant stores only the id; the name is read from the notebook itself.
  EXPECT_EQ(pinned, (PinnedNotebook{id, "Loan files"}));
  EXPECT_EQ(pinned_source_line(*pinned),
            "Source notebook: \"Loan files\" is pinned to this assistant. The notebook tools read "
            "it; no selection is needed.");
  // After the deletion the assistant still holds the id, but it leads to no notebook, so there is
  // no line to show.
  notebooks::notebooks_registry(*kit).delete_notebook(id);
  EXPECT_EQ(pinned_source_notebook(*kit, assistant), std::nullopt);
  EXPECT_EQ(pinned_source_notebook(*kit, std::nullopt), std::nullopt);
}

TEST(RecipeAuthoring, KeepsTheGuidesOfTheConnectorsWhoseCredentialsAreAllThere) {
  const chat::CredentialKey user{"sync1_username", "SYNC1_USERNAME"};
  const chat::CredentialKey password{"sync1_password", "SYNC1_PASSWORD"};
  const chat::CredentialKey url{"sync1_base_url", "SYNC1_BASE_URL"};
  chat::ToolRegistry registry;
  EXPECT_EQ(recipe_authoring_prompt(registry, "starlark-recipe-authoring"), std::nullopt);
  // Two of the three Sync1 credentials are not enough; the guide appears only once the base URL is
  // added below.
  registry.available_credentials = {user, password};
  EXPECT_EQ(recipe_authoring_prompt(registry, "starlark-recipe-authoring"), std::nullopt);

  registry.available_credentials.insert(url);
  const std::optional<std::string> sync1 =
      recipe_authoring_prompt(registry, "starlark-recipe-authoring");
  ASSERT_TRUE(sync1);
  EXPECT_TRUE(sync1->starts_with("## Sync1 in recipes\n")) << *sync1;
  // One guide has no blank line inside it, which is why a blank line can mark the border between
  // guides in the check further down.
  EXPECT_EQ(sync1->find("\n\n"), std::string::npos);
  // The credentials are the same as before, so it is the profile that decides here.
  EXPECT_EQ(recipe_authoring_prompt(registry, "general-assistant"), std::nullopt);

  registry.available_credentials.insert(
      {{"loanspq_api_user_id", "LOANSPQ_API_USER_ID"},
       {"loanspq_api_password", "LOANSPQ_API_PASSWORD"},
       {"cuanswers_app_key", "CUANSWERS_APP_KEY"},
       {"cuanswers_credit_union_id", "CUANSWERS_CREDIT_UNION_ID"}});
  // The order of the guides does not follow the order in which credentials arrived: Sync1 was
  // complete first but comes between LoansPQ and CU*Answers.
  const std::string all = *recipe_authoring_prompt(registry, "starlark-recipe-authoring");
  const size_t sync1_at = all.find("\n\n" + *sync1 + "\n\n## CU*Answers");
  EXPECT_NE(sync1_at, std::string::npos) << all;
  EXPECT_TRUE(all.starts_with("## MeridianLink LoansPQ in recipes\n"));
}

TEST(ContextAssistantNote, OnlyWhenTheContextAssistantRunsUnderAnotherPersona) {
  EXPECT_TRUE(context_assistant_prompt("context-assistant", false));
  // With the flag set the note is left out even for the context assistant; for another profile it
  // is left out without the flag too.
  EXPECT_EQ(context_assistant_prompt("context-assistant", true), std::nullopt);
  EXPECT_EQ(context_assistant_prompt("general-assistant", false), std::nullopt);
}

TEST(ToolArgumentIndex, ListsTheOfferedToolsPropertiesAndTheTypedChatOnlyOnes) {
  // Makes a tool with a given argument schema; the flag marks it as offered in typed chat only.
  auto tool = [](std::string name, std::string_view schema, bool typed_only) {
    auto stub = std::make_shared<chat::testing::StubTool>(std::move(name));
    stub->schema = json::parse(schema);
    stub->typed_only = typed_only;
    return stub;
  };
  chat::ToolRegistry registry;
  registry.insert(
      tool("search", R"({"type":"object","properties":{"query":{},"limit":{}}})", false));
  registry.insert(tool("import_context_source", R"({"properties":{"fileId":{}}})", true));
  // Here the properties are a list instead of an object. The tool is still indexed, with no
  // argument names.
  registry.insert(tool("ping", R"({"properties":[]})", false));
  registry.insert(tool("hidden", R"({"properties":{"x":{}}})", true));
  // "hidden" is marked typed only, just like import_context_source, but it is also registered as a
  // profile tool of general-assistant, and it must appear in neither part of the index.
  registry.add_profile_tools("general-assistant", {"hidden"});

  const ToolArgumentIndex index = tool_argument_index(registry, "general-assistant");
  // Argument names come out sorted, so "limit" stands before "query" although the schema has them
  // the other way round.
  EXPECT_EQ(index.properties, (ToolInputProperties{{"search", {"limit", "query"}},
                                                   {"import_context_source", {"fileId"}},
                                                   {"ping", {}}}));
  EXPECT_EQ(index.typed_chat_only, (std::vector<std::string>{"import_context_source"}));
}

TEST(PluginSkills, KeepThePluginsOrderAndFeedItsPart) {
  PluginFile plugin;
  plugin.typed_framing = "  Work from the member's file.  ";
  // "rates" stands before "fees", against the alphabet, so sorted output would fail the order
  // check below.
  plugin.skills = {{"rates", "Rate sheets", {"rate_lookup"}}, {"fees", "Fee schedule", {}}};
  EXPECT_EQ(skill_entries(plugin), plugin.skills);
  const std::string part = plugin_prompt(plugin, false);
  // The framing text is trimmed before it goes under its heading, and a blank line separates it
  // from the rest.
  EXPECT_TRUE(part.starts_with("# In typed chat\nWork from the member's file.\n\n")) << part;
  EXPECT_LT(part.find("- `rates`: Rate sheets"), part.find("- `fees`: Fee schedule"));
  // A plugin without framing and skills adds nothing, not even a heading.
  EXPECT_EQ(plugin_prompt(PluginFile{}, false), "");
}

}  // namespace
}  // namespace norva::chat_service
