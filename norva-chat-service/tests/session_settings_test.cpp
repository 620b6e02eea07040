/*
 * Checks the settings that shape one conversation: which notebooks it may read, which automation
 * it is bound to, and whether PDF pages are sent as images. The scope tests write raw metadata or
 * artifacts into a real session file and read them back through the service's functions, so
 * damaged stored values are covered as well as good ones. Normalising ids, building the reply and
 * reading a yes/no word are plain functions, checked without a workspace. For page images, the
 * decision is tested on its own with made-up environments, and the stored setting is tested
 * separately through a kit opened in a temporary folder.
 */
#include "norva-chat-service/src/session_settings.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "norva-chat-service/tests/session_fixture.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/state_lock.hpp"

namespace norva::chat_service {
namespace {

using testing::kit_error_text;
using testing::SessionTest;

using Ids = std::vector<std::string>;

class ScopeTest : public SessionTest {};

TEST_F(ScopeTest, StoredScopeReadsOrFailsAsUnreadable) {
  // No stored value reads as no scope, which is not the same as a stored empty list; the first
  // case below gives an empty scope.
  EXPECT_EQ(read_scope_meta(*db), std::nullopt);
  struct Case {
    std::string stored;
    std::optional<Ids> scope;  // none: unreadable
  };
  // Unknown keys such as "note" are ignored and the order of the ids is kept. One entry that is
  // not a string makes the whole list unreadable; it is not dropped in silence, which would change
  // the scope unnoticed.
  const std::vector<Case> cases = {
      {R"({"notebookIds":[]})", Ids{}},
      {R"({"notebookIds":["nb-2","nb-1"],"note":1})", Ids{"nb-2", "nb-1"}},
      {R"(["nb-1"])", std::nullopt},
      {R"({"notebookIds":["nb-1",7]})", std::nullopt},
      {R"({"notebookIds":"nb-1"})", std::nullopt},
      {R"({"ids":[]})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    set_meta("norva.chat.notebookScope", c.stored);
    if (c.scope) {
      EXPECT_EQ(read_scope_meta(*db), c.scope);
    } else {
      EXPECT_EQ(kit_error_text([&] { read_scope_meta(*db); }),
                "this conversation's notebook scope is unreadable; set it again");
    }
  }
}

TEST_F(ScopeTest, ResolvingRefusesWorkspaceNotebooksAndReadsTheSessionScope) {
  EXPECT_EQ(resolve_notebook_scope(*kit, session_id), std::nullopt);
  set_meta("norva.chat.notebookScope", R"({"notebookIds":["nb-1"]})");
  // The answer carries the session's id along with the ids of its scope.
  EXPECT_EQ(resolve_notebook_scope(*kit, session_id), (SessionScope{session_id, {"nb-1"}}));

  // A notebook that exists in the workspace gets a different error from an unknown id: it is
  // found, but refused as not being a conversation.
  const std::string notebook = notebooks::NotebooksService(*kit).create("Loan file", {}).id;
  EXPECT_EQ(kit_error_text([&] { resolve_notebook_scope(*kit, notebook); }),
            "notebook lifecycle error: invalid .norvanb file: its notebook id " + notebook +
                " is a notebook on this engine, not a conversation");
  EXPECT_EQ(kit_error_text([&] { resolve_notebook_scope(*kit, "missing"); }),
            R"(notebook lifecycle error: notebook "missing" not found)");
}

TEST(ScopeNormalisation, TrimsSkipsRepeatsAndRefusesBlankIds) {
  // Ids are trimmed before they are compared, so "nb-1" repeats "  nb-1 " and four entries become
  // two. The first occurrence keeps its place.
  EXPECT_EQ(normalize_notebook_scope({"  nb-1 ", "nb-1", "nb-2", "\tnb-2"}), (Ids{"nb-1", "nb-2"}));
  EXPECT_EQ(normalize_notebook_scope({}), Ids{});
  EXPECT_EQ(kit_error_text([] {
              normalize_notebook_scope({"nb-1", "   "});
            }),
            "notebookIds holds a blank id");
}

TEST(ScopeReply, PinnedIsKeptOnlyWithoutScopeOrInsideIt) {
  // A missing scope is written as null and an empty one as [], so a client can tell the two apart.
  // A pin outside the scope is reported as null.
  EXPECT_EQ(notebook_scope_json(make_notebook_scope_reply("s1", std::nullopt, "nb-9")),
            R"({"sessionId":"s1","notebookIds":null,"pinned":"nb-9"})");
  EXPECT_EQ(notebook_scope_json(make_notebook_scope_reply("s1", Ids{"nb-1"}, "nb-9")),
            R"({"sessionId":"s1","notebookIds":["nb-1"],"pinned":null})");
  EXPECT_EQ(notebook_scope_json(make_notebook_scope_reply("s1", Ids{"nb-1", "nb-9"}, "nb-9")),
            R"({"sessionId":"s1","notebookIds":["nb-1","nb-9"],"pinned":"nb-9"})");
  EXPECT_EQ(notebook_scope_json(make_notebook_scope_reply("s1", Ids{}, std::nullopt)),
            R"({"sessionId":"s1","notebookIds":[],"pinned":null})");
}

TEST_F(ScopeTest, TheNewestAutomationArtifactDecidesTheBinding) {
  auto automation = [&](const std::string& id, const std::string& created_at,
                        const std::string& content) {
    notebook_file::NewArtifact artifact;
    artifact.row = {id,           session_id,   "authored", "chat-automation", "application/json",
                    std::nullopt, std::nullopt, "[]",       created_at};
    // The span only points at the caller's string, which lives until the insert below has
    // finished.
    artifact.content =
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    db->insert_new_artifact(artifact, notebook_file::ExistingArtifact::Fail);
  };
  EXPECT_EQ(session_automation_id(*db, session_id), std::nullopt);
  // The newer artifact is inserted first, so picking the last one inserted would give auto-1 and
  // fail; created_at decides.
  automation("a2", "2026-03-01T10:00:02.000Z", R"({"automationId":"auto-2"})");
  automation("a1", "2026-03-01T10:00:01.000Z", R"({"automationId":"auto-1"})");
  EXPECT_EQ(session_automation_id(*db, session_id), "auto-2");
  // An unreadable newest artifact means no binding; the search does not fall back to auto-2. The
  // empty id below is treated the same way.
  automation("a3", "2026-03-01T10:00:03.000Z", "not json");
  EXPECT_EQ(session_automation_id(*db, session_id), std::nullopt);
  automation("a4", "2026-03-01T10:00:04.000Z", R"({"automationId":""})");
  EXPECT_EQ(session_automation_id(*db, session_id), std::nullopt);
}

TEST(TruthySetting, AcceptsOnlyTheFourWords) {
  // Case and surrounding whitespace are ignored, but the rest must be the whole word: "yes please"
  // and "y" are both false, as is an absent value.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {" Yes ", true}, {"ON", true},     {"1", true},           {"true", true},
      {"y", false},    {"", false},      {"enabled", false},    {std::nullopt, false},
      {"0", false},    {"TRUE\n", true}, {"yes please", false},
  };
  for (const auto& [value, truthy] : cases) {
    EXPECT_EQ(is_truthy_setting(value), truthy) << value.value_or("(absent)");
  }
}

TEST(PageImages, SettingThenVariableThenProvider) {
  using inference::InferenceProviderId;
  platform::MapEnvironment unset;
  platform::MapEnvironment zero;
  // The variable counts by being present: set to "0" or to nothing, it still turns page images on.
  zero.set("NORVA_CHAT_PDF_PAGE_IMAGES", "0");
  platform::MapEnvironment empty;
  empty.set("NORVA_CHAT_PDF_PAGE_IMAGES", "");
  struct Case {
    bool setting;
    std::optional<InferenceProviderId> provider;
    const platform::Environment* env;
    bool wanted;
  };
  // Each step is asked only if the one before did not say yes. With the setting off and the
  // variable unset, the provider decides: Anthropic or no provider gives false, the other three
  // listed give true.
  const std::vector<Case> cases = {
      {true, InferenceProviderId::Anthropic, &unset, true},
      {false, InferenceProviderId::Anthropic, &zero, true},
      {false, std::nullopt, &empty, true},
      {false, InferenceProviderId::Anthropic, &unset, false},
      {false, std::nullopt, &unset, false},
      {false, InferenceProviderId::Xai, &unset, true},
      {false, InferenceProviderId::AzureFoundry, &unset, true},
      {false, InferenceProviderId::Local, &unset, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(pdf_page_images_wanted(c.setting, c.provider, *c.env), c.wanted) << "case " << i;
  }
}

TEST(PageImagesSetting, ReadsTheWorkstationValue) {
  norva::testing::TempDir dir;
  sdk::NorvaKitOptions options;
  // Both folders lie inside the temporary one, so the test leaves the user's own configuration
  // alone.
  options.config_dir = (dir.path() / "config").string();
  options.notebooks_dir = (dir.path() / "notebooks").string();
  options.disable_context_store = true;
  options.disable_catalog = true;
  const auto kit = sdk::open_norva_kit(
      options, {.operator_lines = [](std::string_view) {}, .start_logging = [] {}});
  // Reads anew on each call, so a changed value shows without reopening the kit.
  auto read = [&] { return chat_pdf_page_images_setting(*kit); };
  EXPECT_FALSE(read());
  kit->stores().runtime_state->upsert_runtime_state_value("chat_pdf_page_images", " Yes ", "t0");
  EXPECT_TRUE(read());
  // Replaces the earlier " Yes ", and "y" is not one of the accepted words, so the setting is off
  // again.
  kit->stores().runtime_state->upsert_runtime_state_value("chat_pdf_page_images", "y", "t1");
  EXPECT_FALSE(read());
}

}  // namespace
}  // namespace norva::chat_service
