// A voice session's turns as they reach the chat thread (through a recording thread) and the
// application, and the echo check.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-voice/src/session/thread_turns.hpp"

namespace norva::voice {
namespace {

class RecordingThread final : public VoiceThread {
 public:
  struct Row {
    std::string id;
    std::string role;
    std::string text;
    std::vector<chat::ToolLedgerEntry> tools;
  };
  std::vector<Row> rows;
  std::vector<std::string> logged;
  bool fail_updates = false;

  std::string save_row(std::string_view role, std::string_view text) override {
    rows.push_back(
        Row{"r" + std::to_string(rows.size() + 1), std::string(role), std::string(text), {}});
    return rows.back().id;
  }
  void update_row(std::string_view row_id, std::string_view text) override {
    if (fail_updates) throw std::runtime_error("the row is gone");
    for (Row& r : rows) {
      if (r.id == row_id) r.text = text;
    }
  }
  void file_tool_calls(std::string_view row_id,
                       const std::vector<chat::ToolLedgerEntry>& entries) override {
    for (Row& r : rows) {
      if (r.id == row_id) r.tools = entries;
    }
  }
  void log_turn(json::Value data) override { logged.push_back(json::to_string(data)); }
};

struct Turns {
  std::shared_ptr<RecordingThread> thread = std::make_shared<RecordingThread>();
  std::vector<std::string> events;
  ThreadTurns turns{"chat-1", [this](VoiceEvent e) { events.push_back(voice_event_text(e)); },
                    thread};
  UserTurnTracker tracker;
  SessionTurnState state;
  VoiceToolLedger ledger;
};

const std::optional<std::string> kA = "item-a";
const std::optional<std::string> kB = "item-b";

TEST(ThreadTurns, AUserTurnIsSavedWhenTheModelAnswersAndRefinedInPlace) {
  Turns t;
  t.turns.update_user_turn(t.tracker, kA, " book a meeting ", false, t.state);
  EXPECT_TRUE(t.thread->rows.empty());
  t.turns.flush_user_turn(t.tracker, t.state);  // the model starts to respond
  t.turns.update_user_turn(t.tracker, kA, "Book a meeting.", false, t.state);
  ASSERT_EQ(t.thread->rows.size(), 1u);
  EXPECT_EQ(t.thread->rows[0].text, "Book a meeting.");
  EXPECT_EQ(t.state.heard, std::vector<std::string>{"book a meeting"});
  EXPECT_EQ(t.state.turns, 1u);
  EXPECT_EQ(t.events,
            (std::vector<std::string>{
                R"({"final":false,"text":"book a meeting","type":"voice:user-transcript"})",
                R"({"final":true,"text":"book a meeting","type":"voice:user-transcript"})",
                R"({"final":true,"text":"Book a meeting.","type":"voice:user-transcript"})"}));

  // A refined transcript whose row cannot be rewritten still reaches the application.
  t.thread->fail_updates = true;
  t.events.clear();
  t.turns.update_user_turn(t.tracker, kA, "Book a meeting now.", false, t.state);
  EXPECT_EQ(t.events,
            (std::vector<std::string>{
                R"({"error":"A refined transcript could not be saved to the thread: )"
                R"(the row is gone","type":"voice:error"})",
                R"({"final":true,"text":"Book a meeting now.","type":"voice:user-transcript"})"}));
}

TEST(ThreadTurns, PendingTurnsOfOneItemOrAnother) {
  Turns t;
  // While a response is pending the transcript is saved at once.
  t.turns.update_user_turn(t.tracker, kA, "hello", true, t.state);
  EXPECT_EQ(t.thread->rows.size(), 1u);
  // Two transcripts without ids are one item: the second replaces the first.
  t.turns.update_user_turn(t.tracker, std::nullopt, "first", false, t.state);
  t.turns.update_user_turn(t.tracker, std::nullopt, "first words", false, t.state);
  EXPECT_EQ(t.thread->rows.size(), 1u);
  // Item B flushes the pending turn without an id.
  t.turns.update_user_turn(t.tracker, kB, "second", false, t.state);
  ASSERT_EQ(t.thread->rows.size(), 2u);
  EXPECT_EQ(t.thread->rows[1].text, "first words");
  EXPECT_EQ(t.state.heard, (std::vector<std::string>{"hello", "first words"}));
}

TEST(ThreadTurns, RepliesTheirToolCallsAndTheEcho) {
  Turns t;
  t.ledger.recording = true;
  t.ledger.record_pending("c1", "lookup_rate", json::Value(json::Value::Object{}));
  t.ledger.record_output("c1", "5%");
  t.turns.finish_assistant_turn("The rate is five percent today for you", true, t.ledger, t.state);
  ASSERT_EQ(t.thread->rows.size(), 1u);
  EXPECT_EQ(t.thread->rows[0].text, "The rate is five percent today for you\n\n_[interrupted]_");
  ASSERT_EQ(t.thread->rows[0].tools.size(), 1u);
  EXPECT_TRUE(t.ledger.finished.empty());
  EXPECT_EQ(
      t.thread->logged.back(),
      R"({"heard":"","interrupted":true,"likelyEcho":false,"reply":"The rate is five )"
      R"(percent today for you","tools":[{"input":"{}","name":"lookup_rate","result":"5%"}]})");
  EXPECT_EQ(t.events.back(), R"({"interrupted":true,"text":"The rate is five percent today )"
                             R"(for you","type":"voice:assistant-done"})");

  // What was heard repeats the reply: an echo.
  t.turns.update_user_turn(t.tracker, kA, "the rate is five percent today", true, t.state);
  t.turns.finish_assistant_turn("Anything else?", false, t.ledger, t.state);
  EXPECT_EQ(t.state.echo_turns, 1u);
  EXPECT_EQ(t.events.back(), R"({"interrupted":false,"likelyEcho":true,"text":"Anything else?",)"
                             R"("type":"voice:assistant-done"})");
  EXPECT_EQ(t.state.recent_replies.size(), 2u);

  // A session that ends after a tool call and before any reply.
  t.ledger.record_pending("c2", "lookup_fees", json::Value(json::Value::Object{}));
  t.ledger.finish_interrupted();
  t.turns.file_unanswered_tool_calls(t.ledger, t.state);
  EXPECT_EQ(t.thread->rows.back().text, "_[ended before replying]_");
  EXPECT_EQ(t.thread->rows.back().tools.at(0).result, kInterruptedToolText);
  EXPECT_EQ(t.state.filed_tool_lines.size(), 1u);
}

TEST(ThreadTurns, WithoutAThreadNothingIsWrittenAndTheEventsStillGo) {
  Turns t;
  t.turns.thread = nullptr;
  t.turns.update_user_turn(t.tracker, kA, "hello", true, t.state);
  t.turns.finish_assistant_turn("Hi there", false, t.ledger, t.state);
  EXPECT_TRUE(t.thread->rows.empty());
  EXPECT_EQ(t.state.turns, 0u);
  EXPECT_EQ(t.events.size(), 2u);
}

TEST(ThreadTurns, ASpokenReplyKeepsItsFirstCharacters) {
  // Characters, not bytes: a delta of "é" (two bytes each) that crosses the bound is cut there.
  SpokenReply reply;
  EXPECT_EQ(reply.append(std::string(kSpokenReplyChars - 2, 'a')).size(), kSpokenReplyChars - 2);
  EXPECT_EQ(reply.append("\u00e9\u00e9\u00e9"), "\u00e9\u00e9");
  EXPECT_TRUE(reply.cut());
  EXPECT_EQ(reply.append("more"), "");
  EXPECT_EQ(reply.take(),
            std::string(kSpokenReplyChars - 2, 'a') + "\u00e9\u00e9" + std::string(kCutMarker));
  // Taken, it starts again: a delta that ends exactly at the bound cuts nothing, the next one all.
  EXPECT_FALSE(reply.cut());
  EXPECT_EQ(reply.append(std::string(kSpokenReplyChars, ' ')).size(), kSpokenReplyChars);
  EXPECT_FALSE(reply.cut());
  EXPECT_EQ(reply.append("x"), "");
  EXPECT_TRUE(reply.cut());
  EXPECT_EQ(reply.take(), "");  // blank: no turn, and no marker
  EXPECT_EQ(reply.append(" short "), " short ");
  EXPECT_EQ(reply.take(), "short");
}

TEST(ThreadTurns, WhatCountsAsAnEcho) {
  const std::vector<std::string> replies = {"I can book the meeting for Tuesday at noon"};
  EXPECT_FALSE(looks_like_echo("book the meeting for Tuesday", replies));  // five words
  // Six words, four runs, two of them in the reply.
  EXPECT_TRUE(looks_like_echo("book the meeting for lunch today", replies));
  EXPECT_FALSE(looks_like_echo("book a different meeting please now", replies));
  EXPECT_TRUE(looks_like_echo("I CAN book the meeting's time", {"i can book the meeting's"}));
}

}  // namespace
}  // namespace norva::voice
