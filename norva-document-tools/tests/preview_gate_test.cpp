// The preview-and-confirm gate over a real session file: the lifetime of a preview on a manual
// clock, which message counts as the user's answer, the stash modes, put-back and the race of two
// confirmations.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <thread>

#include "norva-document-tools/tests/gate_fixture.hpp"

namespace norva::document_tools {
namespace {

using namespace std::chrono_literals;
using testing::GateTest;
using testing::kDirectRun;
using testing::kNoPending;
using testing::kNotAnswered;

TEST_F(GateTest, APreviewLivesExactlyEighteenHundredSeconds) {
  assistant("1");
  ASSERT_EQ(std::get<bool>(stash("send_message")), true);
  typed("2");
  env.advance(1800s);
  EXPECT_EQ(confirm("send_message"), R"({"n":1})");

  ASSERT_EQ(std::get<bool>(stash("send_message", R"({"n":2})")), true);
  typed("3");
  env.advance(1800s + 1ns);
  EXPECT_EQ(confirm("send_message"), kNoPending);
  // The expired preview is gone for good, even once the clock is back within its lifetime.
  env.set_now(env.now() - 10s);
  EXPECT_EQ(confirm("send_message"), kNoPending);
}

TEST_F(GateTest, AStashSweepsOldPreviewsButKeepsOnesFromAClockMovedBack) {
  const auto start = env.now();
  ASSERT_EQ(std::get<bool>(stash("create_order", R"({"old":true})")), true);
  env.set_now(start + 1801s);
  // Another family's stash sweeps the whole map.
  ASSERT_EQ(std::get<bool>(stash("add_comment", "{}", chat::StashMode::Replace, "sync1")), true);
  env.set_now(start + 5s);
  typed("1");
  EXPECT_EQ(confirm("create_order"), kNoPending);

  // Stashed at a later clock than the sweep's: the sweep keeps it ...
  env.set_now(start + 100s);
  ASSERT_EQ(std::get<bool>(stash("create_order", R"({"later":true})")), true);
  env.set_now(start + 50s);
  ASSERT_EQ(std::get<bool>(stash("add_comment", "{}", chat::StashMode::Replace, "sync1")), true);
  env.set_now(start + 200s);
  typed("2");
  EXPECT_EQ(confirm("create_order"), R"({"later":true})");

  // ... while a confirmation with the clock behind the preview drops it.
  ASSERT_EQ(std::get<bool>(stash("create_order", R"({"again":true})")), true);
  typed("3");
  env.set_now(start + 150s);
  EXPECT_EQ(confirm("create_order"), kNoPending);
  env.set_now(start + 300s);
  EXPECT_EQ(confirm("create_order"), kNoPending);
}

TEST_F(GateTest, AnotherActionIsRefusedAndLeavesThePreviewPending) {
  ASSERT_EQ(std::get<bool>(stash("create_order")), true);
  typed("1");
  EXPECT_EQ(confirm("send_message"), kNoPending);
  EXPECT_EQ(confirm("create_order", "sync1"), kNoPending);
  // Previews live in memory only: after a restart there is nothing to confirm.
  chat::PreviewGate restarted(env);
  const auto after_restart = restarted.confirm(context(), "memberclose", "create_order");
  EXPECT_EQ(std::get<chat::PreviewRefusal>(after_restart).kind,
            chat::PreviewRefusal::Kind::NoPendingPreview);
  EXPECT_EQ(confirm("create_order"), R"({"n":1})");
  // Consumed: a second confirmation finds nothing.
  EXPECT_EQ(confirm("create_order"), kNoPending);
}

TEST_F(GateTest, OnlyAMessageTypedAfterThePreviewAnswersIt) {
  typed("1", "yes");
  assistant("1");
  ASSERT_EQ(std::get<bool>(stash("send_message")), true);
  EXPECT_EQ(confirm("send_message"), kNotAnswered);

  // Messages that were not typed: a form or chip message, a spoken one; an assistant message.
  raw_row({{"role", "user"}, {"turn", "2"}, {"kind", "form"}}, "yes");
  raw_row({{"role", "user"}, {"turn", "3"}, {"mode", "voice"}}, "yes");
  assistant("4");
  EXPECT_EQ(confirm("send_message"), kNotAnswered);

  typed("2", "yes please");
  EXPECT_EQ(confirm("send_message"), R"({"n":1})");
}

TEST_F(GateTest, TheGreatestTurnIsJudged) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> messages;  // turn, text, in stored order
    bool answered;
  };
  const std::string form = "Run it\n{\"tool\":\"run_recipe\",\"input\":{}}";
  const Case cases[] = {
      // Turn 3 is judged although turn 2 was stored after it.
      {{{"3", "yes"}, {"2", form}}, true},
      {{{"3", form}, {"2", "yes"}}, false},
      // Equal turns: the later one in the listing.
      {{{"4", "yes"}, {"4", form}}, false},
      {{{"4", form}, {"4", "yes"}}, true},
      // One leading "+" is read; a turn that is not a number, or too large, counts as 0.
      {{{"+5", "yes"}, {"4", form}}, true},
      {{{"++5", "yes"}, {"1", form}}, false},
      {{{"18446744073709551616", "yes"}, {"1", form}}, false},
      {{{"", "yes"}, {"0", form}}, false},
      // A typed yes, then a form submission that was saved as an ordinary user message.
      {{{"6", "yes"}, {"7", form}}, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(std::get<bool>(stash("send_message")), true);
    for (const auto& [turn, text] : c.messages) typed(turn, text);
    EXPECT_EQ(confirm("send_message") != kNotAnswered, c.answered) << c.messages[0].first;
    gate.drop("memberclose", session_id);
  }
}

TEST_F(GateTest, UnreadableMessagesAndConversations) {
  ASSERT_EQ(std::get<bool>(stash("send_message")), true);
  const std::string late = typed("5", "yes");
  const std::string early = typed("4", "yes");
  // The latest message's refs cannot be read: it is passed over and turn 4 answers.
  host.unreadable_refs = {late};
  host.unreadable_text = {early};
  // ... but the text of turn 4 cannot be read either: no answer, the preview stays.
  EXPECT_EQ(confirm("send_message"), kNotAnswered);
  host.unreadable_text.clear();
  EXPECT_EQ(confirm("send_message"), R"({"n":1})");

  // A conversation that cannot be listed: the stash stores nothing, the confirmation keeps it.
  ASSERT_EQ(std::get<bool>(stash("send_message", R"({"n":2})")), true);
  const auto moved = session_path().string() + ".away";
  std::filesystem::rename(session_path(), moved);
  EXPECT_TRUE(confirm("send_message").starts_with("refused 3 notebook lifecycle error: "))
      << confirm("send_message");
  const auto stashed = stash("send_message", R"({"n":3})");
  ASSERT_TRUE(std::holds_alternative<chat::PreviewRefusal>(stashed));
  EXPECT_EQ(std::get<chat::PreviewRefusal>(stashed).kind,
            chat::PreviewRefusal::Kind::ConversationUnreadable);
  std::filesystem::rename(moved, session_path());
  typed("6");
  EXPECT_EQ(confirm("send_message"), R"({"n":2})");
}

TEST_F(GateTest, ADirectRunIsRefusedBeforeAnythingIsRead) {
  host.on_list = [] { FAIL() << "the conversation was read"; };
  const auto stashed = gate.stash(context(true), "memberclose", "send_message", json::Value(),
                                  chat::StashMode::Replace);
  EXPECT_EQ(std::get<chat::PreviewRefusal>(stashed).kind, chat::PreviewRefusal::Kind::DirectRun);
  EXPECT_EQ(confirm("send_message", "memberclose", true), kDirectRun);
}

TEST_F(GateTest, StashModes) {
  using chat::StashMode;
  // KeepPending: the pending preview stays, whatever the action.
  ASSERT_EQ(std::get<bool>(stash("file", R"({"filing":1})", StashMode::Replace, "loan_mod")), true);
  EXPECT_EQ(std::get<bool>(stash("godocs", R"({"docs":1})", StashMode::KeepPending, "loan_mod")),
            false);
  // ReplaceSameAction: another action stays, the same action is replaced.
  EXPECT_EQ(
      std::get<bool>(stash("godocs", R"({"docs":2})", StashMode::ReplaceSameAction, "loan_mod")),
      false);
  typed("1");
  EXPECT_EQ(confirm("file", "loan_mod"), R"({"filing":1})");
  ASSERT_EQ(std::get<bool>(stash("godocs", R"({"docs":3})", StashMode::KeepPending, "loan_mod")),
            true);
  EXPECT_EQ(
      std::get<bool>(stash("godocs", R"({"docs":4})", StashMode::ReplaceSameAction, "loan_mod")),
      true);
  typed("2");
  EXPECT_EQ(confirm("godocs", "loan_mod"), R"({"docs":4})");
}

TEST_F(GateTest, PendingActionNamesTheLivePreviewOfAScope) {
  EXPECT_EQ(gate.pending_action("loan_mod", session_id), std::nullopt);
  ASSERT_EQ(std::get<bool>(stash("file", "{}", chat::StashMode::Replace, "loan_mod")), true);
  EXPECT_EQ(gate.pending_action("loan_mod", session_id), "file");
  EXPECT_EQ(gate.pending_action("memberclose", session_id), std::nullopt);
  EXPECT_EQ(gate.pending_action("loan_mod", "another-chat"), std::nullopt);
  env.advance(1800s + 1ns);
  EXPECT_EQ(gate.pending_action("loan_mod", session_id), std::nullopt);
}

TEST_F(GateTest, APutBackGivesWayToAPreviewStashedMeanwhile) {
  ASSERT_EQ(std::get<bool>(stash("send_message", R"({"first":true})")), true);
  bool stashed = false;
  host.on_list = [&] {
    if (stashed) return;
    stashed = true;
    host.on_list = nullptr;
    ASSERT_EQ(std::get<bool>(stash("send_message", R"({"second":true})")), true);
  };
  // Not answered yet: the first preview would go back, but the second holds the key.
  EXPECT_EQ(confirm("send_message"), kNotAnswered);
  typed("1");
  EXPECT_EQ(confirm("send_message"), R"({"second":true})");
}

TEST_F(GateTest, TwoConfirmationsOfOnePreviewOneWins) {
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(std::get<bool>(stash("send_message", R"({"round":1})")), true);
    typed(std::to_string(round + 1));
    std::atomic<int> won{0};
    std::atomic<int> refused{0};
    std::barrier start(2);
    auto racer = [&] {
      start.arrive_and_wait();
      const std::string out = confirm("send_message");
      if (out == R"({"round":1})") {
        ++won;
      } else if (out == kNoPending || out == kNotAnswered) {
        ++refused;
      }
    };
    std::thread a(racer);
    std::thread b(racer);
    a.join();
    b.join();
    EXPECT_EQ(won.load(), 1) << round;
    EXPECT_EQ(refused.load(), 1) << round;
    gate.drop("memberclose", session_id);
  }
}

TEST(FormSubmissionText, LastLineDecides) {
  const std::pair<std::string, bool> cases[] = {
      {"Import these\n{\"tool\":\"import_documents\",\"input\":{}}", true},
      {"{\"tool\":\"import_documents\",\"input\":{}}", false},
      {"Import these\n{\"name\":\"import_documents\"}", false},
      {"Import these\n  {\"tool\":1}  \r\n\n ", true},
      {"Import these\r\n{\"tool\":1}\r", true},
      {"yes\n[\"tool\"]", false},
      {"yes\n{\"tool", false},
      {"yes\n{\"tool\"", true},
      {"", false},
      {"yes please", false},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(chat::is_form_submission_text(text), want) << text;
  }
}

TEST(UnseenChatMessage, TypeAndSeenSetDecide) {
  const chat::ArtifactEntry message{std::nullopt, "m1", "chat-message", "text/plain", "", {},
                                    {},           {}};
  chat::ArtifactEntry report = message;
  report.artifact_type = "report";
  EXPECT_TRUE(chat::is_unseen_chat_message({}, message));
  EXPECT_TRUE(chat::is_unseen_chat_message({"m2"}, message));
  EXPECT_FALSE(chat::is_unseen_chat_message({"m1"}, message));
  EXPECT_FALSE(chat::is_unseen_chat_message({}, report));
}

}  // namespace
}  // namespace norva::document_tools
