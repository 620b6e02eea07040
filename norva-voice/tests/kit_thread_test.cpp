// A voice session's turns written into a real chat notebook through the kit.
#include <gtest/gtest.h>

#include <filesystem>

#include "norva-chat-service/src/transcript.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-voice/src/session/kit_thread.hpp"
#include "norva-voice/tests/voice_fixture.hpp"

namespace norva::voice {
namespace {

class KitThread : public testing::VoiceKitTest {
 protected:
  const std::string session_id = "5d7f7c1e-2b1a-4c51-9a0e-3f4f1c2d9e10";

  void SetUp() override {
    testing::VoiceKitTest::SetUp();
    std::filesystem::create_directories(kit->chats_dir());
    notebook_file::NotebookDb db =
        notebook_file::NotebookDb::open(kit->chats_dir() / (session_id + ".norvanb"));
    db.insert_notebook_meta({session_id, "Chat", "staging", 0, 0, 0, "2026-03-01T00:00:00.000Z",
                             "2026-03-01T00:00:00.000Z"});
  }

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

  turns.update_user_turn(tracker, std::string("item-a"), "book a meeting", true, state);
  turns.update_user_turn(tracker, std::string("item-a"), "Book a meeting.", false, state);
  ledger.record_pending("c1", "lookup_rate", json::Value(json::Value::Object{}));
  ledger.record_output("c1", "5%");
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
  EXPECT_EQ(state.turns, 2u);
  EXPECT_EQ(events.back(),
            R"({"interrupted":true,"text":"Done, it is booked","type":"voice:assistant-done"})");

  // A row that no longer exists.
  const std::shared_ptr<VoiceThread> thread = kit_voice_thread(kit, session_id);
  try {
    thread->update_row("no-such-row", "text");
    FAIL() << "no error";
  } catch (const sdk::SdkError& e) {
    EXPECT_STREQ(e.what(), "workflow run failed: the turn's content row no longer exists");
  }
}

}  // namespace
}  // namespace norva::voice
