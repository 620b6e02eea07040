// A voice session's turns written into a real chat notebook through the kit.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

#include "norva-chat-service/src/transcript.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-voice/src/session/kit_thread.hpp"
#include "norva-voice/tests/voice_fixture.hpp"

namespace norva::voice {
namespace {

// Each test gets a notebook file on disk, so the turns pass through the same storage code as a
// chat's.
class KitThread : public testing::VoiceKitTest {
 protected:
  // Serves as the file's name, the notebook's id and the session of its rows; the three must agree
  // for the kit to find the rows.
  const std::string session_id = "5d7f7c1e-2b1a-4c51-9a0e-3f4f1c2d9e10";

  // The base class goes first because it provides the kit, whose chats directory is needed here.
  void SetUp() override {
    testing::VoiceKitTest::SetUp();
    std::filesystem::create_directories(kit->chats_dir());
    // This handle closes when SetUp returns; the code under test and the helpers open the file for
    // themselves.
    notebook_file::NotebookDb db =
        notebook_file::NotebookDb::open(kit->chats_dir() / (session_id + ".norvanb"), kit->env());
    db.insert_notebook_meta({session_id, "Chat", "staging", 0, 0, 0, "2026-03-01T00:00:00.000Z",
                             "2026-03-01T00:00:00.000Z"});
  }

  // Opens the notebook again on each call, so it shows what was stored and not what a tracker or
  // ledger still holds in memory.
  std::vector<chat_service::ChatMessage> rows() {
    notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(*kit, session_id);
    return chat_service::load_transcript(db, session_id).messages;
  }
};

TEST_F(KitThread, VoiceRowsTheirTurnsToolCallsAndARefinedTranscript) {
  std::vector<std::string> events;
  ThreadTurns turns{session_id, [&](VoiceEvent e) { events.push_back(voice_event_text(e)); },
                    kit_voice_thread(kit, session_id)};
  UserTurnTracker tracker;
  SessionTurnState state;
  VoiceToolLedger ledger;
  ledger.recording = true;

  // Both calls name "item-a", so the second rewrites the row of the first. A different item id
  // would be a different turn.
  turns.update_user_turn(tracker, std::string("item-a"), "book a meeting", true, state);
  turns.update_user_turn(tracker, std::string("item-a"), "Book a meeting.", false, state);
  // The output finds its call through the id "c1", so the pending entry must be recorded first.
  ledger.record_pending("c1", "lookup_rate", json::Value(json::Value::Object{}));
  ledger.record_output("c1", "5%");
  // The interruption takes two forms: the stored row gets a visible mark after the text, while the
  // event keeps the text plain and sets a flag.
  turns.finish_assistant_turn("Done, it is booked", true, ledger, state);

  const std::vector<chat_service::ChatMessage> r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].text, "Book a meeting.");
  EXPECT_EQ(r[0].mode, "voice");
  EXPECT_EQ(r[0].turn, 0);
  EXPECT_EQ(r[1].text, "Done, it is booked\n\n_[interrupted]_");
  EXPECT_EQ(r[1].turn, 1);
  ASSERT_EQ(r[1].tool_calls.size(), 1u);
  EXPECT_EQ(r[1].tool_calls[0].name, "lookup_rate");
  // The user's turn and the assistant's; the refined transcript did not count as a third.
  EXPECT_EQ(state.turns, 2u);
  EXPECT_EQ(events.back(),
            R"({"interrupted":true,"text":"Done, it is booked","type":"voice:assistant-done"})");

  // A row that no longer exists.
  const std::shared_ptr<VoiceThread> thread = kit_voice_thread(kit, session_id);
  // Updating a missing row must throw. Adding a new row instead would put the text at the wrong
  // place in the conversation.
  try {
    thread->update_row("no-such-row", "text");
    FAIL() << "no error";
  } catch (const sdk::SdkError& e) {
    EXPECT_STREQ(e.what(), "workflow run failed: the turn's content row no longer exists");
  }
}

TEST_F(KitThread, TheTranscriptANewCallIsGiven) {
  // Appends one row as the next turn; the extra references are what make a row a boundary.
  const auto write = [&](std::string role, std::string text,
                         std::vector<std::pair<std::string, std::string>> extra = {}) {
    notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(*kit, session_id);
    chat_service::NewRow row;
    row.role = std::move(role);
    row.text = std::move(text);
    row.turn = chat_service::next_turn_number(db, session_id);
    row.extra_refs = std::move(extra);
    return chat_service::append_row_with_extras(db, session_id, row, kit->env());
  };
  EXPECT_EQ(build_thread_transcript(*kit, session_id), std::nullopt);
  write("user", "before the boundary");
  // Rows up to the boundary are hidden from a new call, and a thread with nothing after it gives
  // no transcript at all.
  write("system", "", {{"kind", "boundary"}});
  EXPECT_EQ(build_thread_transcript(*kit, session_id), std::nullopt);  // nothing after it
  // Only the newest 24 rows are used, so 7 to 30 remain. The double blank and the line break in
  // each text shrink to one blank, and <x> is escaped so that it cannot be read as a tag.
  for (int i = 1; i <= 30; ++i)
    write(i % 2 ? "user" : "assistant", fmt::format("line  {}\n<x>", i));
  std::string t = build_thread_transcript(*kit, session_id).value();
  EXPECT_TRUE(t.starts_with("<thread-transcript>\n<turn role=\"user\">line 7 &lt;x&gt;</turn>\n"))
      << t.substr(0, 80);
  EXPECT_NE(t.find("<turn role=\"assistant\">line 30 &lt;x&gt;</turn>\n</thread-transcript>\n"),
            std::string::npos);
  EXPECT_EQ(t.find("line 6 "), std::string::npos);
  EXPECT_EQ(t.find("before the boundary"), std::string::npos);
  EXPECT_TRUE(t.ends_with("do not mention that you were given it."));

  // A row of 20,000 characters is clipped to 3000; a newest line above 12,000 bytes stays alone.
  write("assistant", std::string(20000, 'a'));
  t = build_thread_transcript(*kit, session_id).value();
  // The ellipsis counts towards the limit: 2999 letters and one mark make 3000 characters.
  EXPECT_NE(t.find(std::string(2999, 'a') + "\u2026</turn>"), std::string::npos);
  std::string wide;
  // At four bytes each, these 3000 characters just pass the limit per row, but with the tags
  // around them the line exceeds 12,000 bytes. No older row fits beside it, yet the newest is kept
  // whole.
  for (int i = 0; i < 3000; ++i) wide += "\U0001F600";  // 12,000 bytes
  write("user", wide);
  t = build_thread_transcript(*kit, session_id).value();
  EXPECT_TRUE(t.starts_with("<thread-transcript>\n<turn role=\"user\">\U0001F600"))
      << t.substr(0, 60);
  EXPECT_EQ(t.find("line 30"), std::string::npos);

  // An input of {} or null is left out, and an empty output is named as such.
  EXPECT_EQ(tool_calls_line({{"a", "{}", "1"}, {"b", R"({"x":1})", ""}, {"c", "null", "3"}}),
            "a \u2192 1 | b {\"x\":1} \u2192 (no output) | c \u2192 3");
}

}  // namespace
}  // namespace norva::voice
