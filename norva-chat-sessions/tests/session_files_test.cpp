/*
 * Checks when a chat session counts as stale or pinned, how holds on one conversation exclude each
 * other, and what opening or deleting a session file leaves on disk. The staleness cases pair a
 * hand-built listing summary with real message rows in the fixture's session, since the decision
 * draws on both. The hold cases depend on scope: a claim lasts as long as its object, and the next
 * block starts with the conversation free. The file cases check after each refused open that no
 * new file has appeared.
 */
#include "norva-chat-sessions/src/session_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "norva-chat-service/src/turn_guards.hpp"
#include "norva-chat-service/tests/session_fixture.hpp"
#include "norva-chat/src/context/tool_helpers.hpp"
#include "norva-notebooks/src/handles.hpp"

namespace norva::chat_sessions {
namespace {

using namespace std::chrono;
using chat_service::testing::kit_error_text;
using chat_service::testing::SessionTest;

// Builds the two inputs the tests vary, the listing's summary and the cutoff; the kit and the
// message rows come from the session fixture.
class StalenessTest : public SessionTest {
 protected:
  // The summary the listing would give the fixture's session.
  NotebookSummary summary(std::map<std::string, std::string> metadata,
                          std::string updated_at = "2026-03-01T00:00:00.000Z") {
    NotebookSummary out;
    // Uses the fixture's own session id, so rows added with `raw_row` belong to the session being
    // judged.
    out.id = session_id;
    out.metadata = std::move(metadata);
    out.updated_at = std::move(updated_at);
    return out;
  }
  static system_clock::time_point at(const char* text) {
    // The parse result is dereferenced unchecked, so `text` must be a valid RFC 3339 time. The
    // cast brings it to the system clock's precision.
    return time_point_cast<system_clock::duration>(*chat::parse_rfc3339(text));
  }
};

TEST_F(StalenessTest, TheStampCountsUntilTheCutoffItself) {
  const auto stamp = summary({{"norva.chat.lastActivityAt", "2026-03-01T12:00:00.000Z"}});
  // A stamp equal to the cutoff keeps the session; staleness needs a time strictly before it.
  EXPECT_FALSE(session_is_stale(*kit, stamp, at("2026-03-01T12:00:00Z")));
  // One second later than the stamp, and no message row to say otherwise.
  EXPECT_TRUE(session_is_stale(*kit, stamp, at("2026-03-01T12:00:01Z")));
}

TEST_F(StalenessTest, AMessageRowNewerThanTheStampKeepsTheSession) {
  raw_row({{"role", "user"}, {"turn", "0"}}, "hi", "2026-03-01T18:00:00.000Z");
  const auto stamp = summary({{"norva.chat.lastActivityAt", "2026-03-01T06:00:00.000Z"}});
  // The stamp at 06:00 is before the 12:00 cutoff, but the row at 18:00 is after it, and the later
  // time wins.
  EXPECT_FALSE(session_is_stale(*kit, stamp, at("2026-03-01T12:00:00Z")));
  // One second past the row, both times lie before the cutoff and nothing keeps the session.
  EXPECT_TRUE(session_is_stale(*kit, stamp, at("2026-03-01T18:00:01Z")));
}

TEST_F(StalenessTest, WithoutReadableTimesTheFallbacksDecide) {
  // The row's time does not parse, so it can neither keep the session nor make it stale.
  raw_row({{"role", "user"}}, "hi", "yesterday");
  const auto cutoff = at("2026-03-01T12:00:00Z");
  // An old stamp and no readable row: stale.
  EXPECT_TRUE(session_is_stale(
      *kit, summary({{"norva.chat.lastActivityAt", "2026-03-01T06:00:00.000Z"}}), cutoff));
  // No stamp: updatedAt decides, and an unreadable one keeps the session.
  EXPECT_TRUE(session_is_stale(*kit, summary({}, "2026-03-01T11:59:59.000Z"), cutoff));
  // The boundary matches the stamp's: 11:59:59 is stale, exactly 12:00:00 is kept.
  EXPECT_FALSE(session_is_stale(*kit, summary({}, "2026-03-01T12:00:00.000Z"), cutoff));
  // With no time to go by, the session is kept rather than treated as old.
  EXPECT_FALSE(session_is_stale(*kit, summary({}, "not a time"), cutoff));
}

// Pinned means a non-empty agent key and a kind other than exactly `remote` or `quick`. The
// comparison is case-sensitive, so `Remote` still counts as pinned, as does a missing kind.
TEST(PinnedAgentSession, AgentKeyAndKindDecide) {
  struct Case {
    std::map<std::string, std::string> metadata;
    bool pinned;
  };
  const Case cases[] = {
      {{}, false},
      {{{"norva.chat.agentKey", ""}}, false},
      {{{"norva.chat.agentKey", "lending"}}, true},
      {{{"norva.chat.agentKey", "lending"}, {"norva.chat.kind", "Remote"}}, true},
      {{{"norva.chat.agentKey", "lending"}, {"norva.chat.kind", "voice"}}, true},
      {{{"norva.chat.agentKey", "lending"}, {"norva.chat.kind", "remote"}}, false},
      {{{"norva.chat.agentKey", "lending"}, {"norva.chat.kind", "quick"}}, false},
      {{{"norva.chat.kind", "voice"}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_pinned_agent_session(c.metadata), c.pinned)
        << ::testing::PrintToString(c.metadata);
  }
}

TEST(ExclusiveHolds, ReplyHoldsAndExclusiveHoldsKeepEachOtherOut) {
  const std::string id = "sessions-exclusive";
  {
    // The hold must stay in a named variable: it blocks the exclusive claims until the block ends.
    chat_service::SessionHold reply = chat_service::claim_turn(id);
    // The plain claim answers a refusal with an empty optional, while the import claim below
    // raises a kit error.
    EXPECT_FALSE(claim_session(id).has_value());
    EXPECT_EQ(kit_error_text([&] { claim_session_for_import(id); }),
              "This conversation is in use.");
  }
  {
    std::optional<SessionHold> deleting = claim_session(id);
    ASSERT_TRUE(deleting.has_value());
    // The refused turn learns from the message which exclusive holder is in the way, deletion here
    // and import below.
    EXPECT_EQ(kit_error_text([&] { chat_service::claim_turn(id); }),
              "This conversation is being deleted.");
    // An exclusive hold also shuts out a second exclusive claim on the same id.
    EXPECT_FALSE(claim_session(id).has_value());
  }
  {
    SessionHold importing = claim_session_for_import(id);
    EXPECT_EQ(kit_error_text([&] { chat_service::claim_turn(id); }),
              "This conversation is being replaced by an imported copy.");
  }
  // The last release removed the entry: the next claim is free.
  EXPECT_FALSE(chat_service::session_has_holds(id));
  EXPECT_TRUE(claim_session(id).has_value());
}

TEST_F(SessionTest, OpeningAMissingSessionFileLeavesNothingBehind) {
  const std::filesystem::path gone =
      kit->chats_dir() / "0b1e2c3d-0000-4000-8000-000000000000.norvanb";
  // `rfind` with position 0 matches only at the start, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(kit_error_text([&] {
              open_session_db(gone, platform::default_env());
            }).rfind("notebook store error: ", 0),
            0u);
  // SQLite can create a missing database file on opening, which would leave an empty session
  // behind.
  EXPECT_FALSE(std::filesystem::exists(gone));
  // An existing file opens with its commits counted.
  notebook_file::NotebookDb opened = open_session_db(session_path(), platform::default_env());
  stamp_chat_activity(opened, "2026-03-02T09:00:00.000Z", env);
  // The stamp is written in a single commit.
  EXPECT_EQ(opened.commit_count(), 1u);
  EXPECT_EQ(meta("norva.chat.lastActivityAt"), "2026-03-02T09:00:00.000Z");
}

// A turn that outlives the deletion of its conversation finds nothing and makes nothing.
TEST_F(SessionTest, ATurnAfterTheDeletionFindsNoSessionAndMakesNone) {
  // The deletion runs while the fixture still has its database open; that handle is dropped only
  // afterwards.
  delete_chat_session(*kit, session_id);
  db.reset();
  EXPECT_FALSE(std::filesystem::exists(session_path()));
  EXPECT_EQ(kit_error_text([&] { notebooks::resolve_notebook_ref(*kit, session_id); }),
            "notebook lifecycle error: notebook \"" + session_id + "\" not found");
  EXPECT_EQ(kit_error_text([&] {
              open_session_db(session_path(), platform::default_env());
            }).rfind("notebook store error: ", 0),
            0u);
  // Checked again because the refused open above could have recreated the file.
  EXPECT_FALSE(std::filesystem::exists(session_path()));
  // Deleting twice is an error, not a silent success.
  EXPECT_EQ(kit_error_text([&] { delete_chat_session(*kit, session_id); }),
            "notebook lifecycle error: notebook \"" + session_id + "\" not found");
}

}  // namespace
}  // namespace norva::chat_sessions
