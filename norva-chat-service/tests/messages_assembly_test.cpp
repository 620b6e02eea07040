// The model messages of a turn rebuilt from stored rows: the current episode, delivery states,
// the replay of stored exchanges in place of the user rows they consumed, and ledgers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norva-chat-service/src/ledger_entries.hpp"
#include "norva-chat-service/src/messages/turn_messages.hpp"
#include "norva-chat-service/tests/messages_fixture.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::chat_service {
namespace {

using testing::describe_all;
using testing::Refs;

// Writes rows straight into the session's store, so a test can set up turns, refs and damaged
// values exactly as it needs them.
class TurnMessagesTest : public testing::AttachmentSessionTest {
 protected:
  // Shared by the helpers and the hand-written rows, so that turn numbers rise in the order the
  // rows are written.
  int turn = 0;
  // Returns the row's id, which a test passes to exchange() to say that a later reply consumed
  // this row.
  std::string user(const std::string& text, Refs extra = {}) {
    Refs refs = {{"role", "user"}, {"turn", std::to_string(turn++)}};
    refs.insert(refs.end(), extra.begin(), extra.end());
    return raw_row(refs, text);
  }
  std::string assistant(const std::string& text, Refs extra = {}) {
    Refs refs = {{"role", "assistant"}, {"turn", std::to_string(turn++)}};
    refs.insert(refs.end(), extra.begin(), extra.end());
    return raw_row(refs, text);
  }
  // An exchange that consumed `rows`: input "IN", and one assistant message "OUT".
  static Refs exchange(const std::vector<std::string>& rows) {
    // Writes the ids as quoted JSON strings with commas between them. No rows gives an empty list,
    // which is still a valid exchange.
    std::string ids;
    for (const std::string& row : rows) ids += (ids.empty() ? "\"" : ",\"") + row + "\"";
    return {{"exchange", R"({"input":"IN","rows":[)" + ids +
                             R"(],"messages":[{"role":"assistant","content":"OUT"}]})"}};
  }
  // Builds afresh from the store on each call, so a test may add rows and build again.
  TurnMessages build() {
    return build_turn_messages(*db, session_id, false, {.env = platform::default_env()});
  }
  std::vector<std::string> lines() { return describe_all(build().messages); }
};

TEST_F(TurnMessagesTest, RepliesWithoutExchangeKeepEveryRowInOrder) {
  user("a");
  user("b");
  assistant("reply");
  user("c");
  const TurnMessages built = build();
  EXPECT_EQ(describe_all(built.messages),
            (std::vector<std::string>{"user: a", "user: b", "assistant: reply", "user: c"}));
  // Turns 0 to 3 are taken, so the next one is 4.
  EXPECT_EQ(built.next_turn, 4u);
  EXPECT_EQ(built.carry_note_text, std::nullopt);
}

TEST_F(TurnMessagesTest, StoredExchangesReplaceTheRowsTheyConsumed) {
  struct Case {
    const char* name;
    std::vector<int> consumed;  // which of the rows A, B, C the exchange names
    std::vector<std::string> expected;
  };
  // The exchange stands where the last row it names stood: naming A and C puts it after B, naming
  // B puts it between A and C. Naming none puts it ahead of the rows still pending.
  const std::vector<Case> cases = {
      {"all three rows before it", {0, 1, 2}, {"user: IN", "assistant: OUT"}},
      {"B", {1}, {"user: A", "user: IN", "assistant: OUT", "user: C"}},
      {"A and C", {0, 2}, {"user: B", "user: IN", "assistant: OUT"}},
      {"none of them", {}, {"user: IN", "assistant: OUT", "user: A", "user: B", "user: C"}},
  };
  for (const Case& c : cases) {
    // Clears the previous case's rows, so that each case starts from an empty session. The turn
    // counter is not reset and simply goes on.
    for (int i = 1; i <= rows_written; ++i) db->delete_artifact_subtree("row" + std::to_string(i));
    const std::vector<std::string> ids = {user("A"), user("B"), user("C")};
    std::vector<std::string> named;
    for (int index : c.consumed) named.push_back(ids[static_cast<size_t>(index)]);
    // The reply's own text must not show up, because the stored messages of its exchange take its
    // place.
    assistant("not pushed", exchange(named));
    EXPECT_EQ(lines(), c.expected) << c.name;
  }
}

TEST_F(TurnMessagesTest, PendingRowsStayPendingForALaterExchange) {
  // A's mark is answered by the B exchange; C stays pending and a later exchange naming C
  // replaces it where it stands.
  const std::string a = user("A");
  const std::string b = user("B");
  const std::string c = user("C");
  // After this reply the list reads A, IN, OUT, C, with only C still waiting for an answer.
  assistant("x", exchange({b}));
  // Written out by hand, because exchange() has fixed texts and the two exchanges must be told
  // apart.
  assistant("y", {{"exchange", R"({"input":"IN2","rows":[")" + c +
                                   R"("],"messages":[{"role":"assistant","content":"OUT2"}]})"}});
  EXPECT_EQ(lines(), (std::vector<std::string>{"user: A", "user: IN", "assistant: OUT", "user: IN2",
                                               "assistant: OUT2"}));
  (void)a;
}

TEST_F(TurnMessagesTest, AnsweredRowsOfAnExchangeAreRemoved) {
  // A reply without exchange answers A; a later exchange naming A removes it.
  const std::string a = user("A");
  // Marks A as answered, but leaves its message in the list until an exchange names it.
  assistant("plain");
  assistant("x", exchange({a}));
  // An answered row gives the exchange no place to stand, so IN and OUT go to the end, after the
  // plain reply, and A disappears from the front.
  EXPECT_EQ(lines(), (std::vector<std::string>{"assistant: plain", "user: IN", "assistant: OUT"}));
}

TEST_F(TurnMessagesTest, LedgerFollowsTheReplyAndUnreadableExchangesFallBack) {
  user("go");
  // The unreadable tool call is skipped and the others keep their order. The broken exchange is
  // ignored, so the reply's own text is used, as for a reply that has none.
  assistant("done", {{"toolCall", R"({"name":"one","input":"{}","result":"1"})"},
                     {"toolCall", "not json"},
                     {"toolCall", R"({"name":"two","input":"{\"a\":1}","result":"2"})"},
                     {"toolCall", R"({"name":"three","input":"","result":""})"},
                     {"exchange", "{broken"}});
  user("next");
  const std::vector<chat::ToolLedgerEntry> entries = {
      {"one", "{}", "1"}, {"two", "{\"a\":1}", "2"}, {"three", "", ""}};
  // The ledger goes in as a user message of its own directly after the reply it belongs to, before
  // the next user row.
  EXPECT_EQ(lines(), (std::vector<std::string>{"user: go", "assistant: done",
                                               "user: " + ledger_text(entries), "user: next"}));
}

TEST_F(TurnMessagesTest, EpisodeDeliveryAndVoiceRows) {
  user("old");
  // A boundary starts a new episode: "old" falls out of the messages and the summary becomes the
  // carry note.
  raw_row({{"role", "system"},
           {"turn", std::to_string(turn++)},
           {"kind", "boundary"},
           {"summary", "earlier summary"}},
          "");
  user("before voice");
  // A voice boundary does not start an episode here. "before voice" stays, and the voice summary
  // does not replace the earlier one.
  raw_row({{"role", "system"},
           {"turn", std::to_string(turn++)},
           {"kind", "boundary"},
           {"mode", "voice"},
           {"summary", "voice summary"}},
          "");
  // Voice rows are left out of the messages, and so are rows whose delivery is queued or failed. A
  // row marked read counts like one without any delivery state.
  user("spoken", {{"mode", "voice"}});
  user("queued", {{"delivery", "queued"}});
  user("failed", {{"delivery", "failed"}});
  user("read", {{"delivery", "read"}});
  const TurnMessages built = build();
  EXPECT_EQ(describe_all(built.messages),
            (std::vector<std::string>{"user: before voice", "user: read"}));
  EXPECT_EQ(built.carry_note_text, carry_note_text("earlier summary"));

  // A later boundary without summary leaves no carry note, even though an earlier one had one.
  raw_row({{"role", "system"}, {"turn", std::to_string(turn++)}, {"kind", "boundary"}}, "");
  // The new episode holds nothing but this reply, so an episode may open with an assistant
  // message.
  assistant("first of the episode");
  const TurnMessages later = build();
  EXPECT_EQ(describe_all(later.messages),
            (std::vector<std::string>{"assistant: first of the episode"}));
  // Only the latest boundary is asked for a summary; there is no search further back.
  EXPECT_EQ(later.carry_note_text, std::nullopt);
}

}  // namespace
}  // namespace norva::chat_service
