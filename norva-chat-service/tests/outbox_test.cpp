// The outbox of a chat session on a real session file: queuing, withdrawing and requeuing
// messages, draining them into one turn through a fake turn runner, and the marks and event of
// a failed delivery.
#include <gtest/gtest.h>

#include "norva-chat-service/src/delivery.hpp"
#include "norva-chat-service/src/outbox.hpp"
#include "norva-chat-service/tests/session_fixture.hpp"

namespace norva::chat_service {
namespace {

using testing::kit_error_text;

// Runs the outbox functions against a real session file and replaces only the model turn. Tests
// queue messages through the kit or write raw rows for states that queuing would not produce, then
// drain them through a fake runner that notes what it was given and may throw. The outcome is read
// from three places: the delivery state in the session file, the recorded inputs and the events
// sent to the sink. A message starts as "queued", a failed turn makes it "failed", and requeuing
// takes it back to "queued".
class OutboxTest : public testing::SessionTest {
 protected:
  // A turn runner that records its input and then runs `body` (which may throw).
  TurnRunner runner(std::function<void()> body = [] {}) {
    return [this, body](const TurnInput& input, sdk::NorvaKit&, std::string_view, std::string_view,
                        const chat::ChatEventSink&, const std::shared_ptr<chat::ChatCancel>&) {
      // Recorded before `body` runs, so a turn that throws still leaves its input behind for the
      // checks.
      inputs.push_back(input);
      body();
      return chat::ChatLoopOutcome{};
    };
  }
  chat::ChatEventSink sink() {
    // Events are kept as their JSON text, so a test compares the exact form, including the order
    // of the keys.
    return [this](chat::ChatEvent event) { events.push_back(chat::chat_event_to_string(event)); };
  }
  std::string queue(std::string_view text) { return queue_message(*kit, session_id, text, env).id; }
  std::optional<std::string> state(std::string_view id) { return read_delivery_state(*db, id); }
  // The failure text of draining `ids` with `run`.
  std::string drain(const std::vector<std::string>& ids, const TurnRunner& run) {
    // Answers "no error" when the drain throws nothing, so success and failure are both checked as
    // plain strings. The null argument stands where a cancel handle could go.
    return kit_error_text(
        [&] { drain_outbox(ids, *kit, session_id, "agent", sink(), nullptr, run); });
  }

  std::vector<TurnInput> inputs;
  std::vector<std::string> events;
};

TEST_F(OutboxTest, QueuingTrimsTheTextAndTakesTheNextTurn) {
  // A typed message has no delivery reference but still takes up a turn: after turn 4 the queued
  // one gets 5. It does not show up among the queued ids below.
  raw_row({{"role", "user"}, {"turn", "4"}}, "typed earlier");
  const QueuedMessage message = queue_message(*kit, session_id, "  hello there \n", env);
  EXPECT_EQ(message.text, "hello there");
  EXPECT_EQ(message.turn, 5);
  EXPECT_EQ(message.delivery, "queued");
  EXPECT_FALSE(message.created_at.empty());
  EXPECT_EQ(state(message.id), "queued");
  EXPECT_EQ(queued_message_ids(*kit, session_id), std::vector<std::string>{message.id});

  // U+3000 is the ideographic space, so trimming has to know Unicode white space and not just
  // ASCII for this text to count as blank.
  EXPECT_EQ(kit_error_text([&] { queue_message(*kit, session_id, " \t\u3000", env); }),
            "workflow run failed: A message is required");
  EXPECT_EQ(kit_error_text([&] { queue_message(*kit, "no-such-session", "hi", env); }),
            "notebook lifecycle error: notebook \"no-such-session\" not found");
}

TEST_F(OutboxTest, ADrainJoinsTheQueuedTextsInOrderAndSkipsTheRest) {
  const std::string a = queue("first");
  const std::string withdrawn = queue("withdrawn");
  const std::string b = queue("second");
  const std::string read = raw_row({{"role", "user"}, {"turn", "9"}, {"delivery", "read"}}, "old");
  // Written as a raw row because queue_message refuses blank text.
  const std::string blank =
      raw_row({{"role", "user"}, {"turn", "10"}, {"delivery", "queued"}}, " ");
  const std::string c = queue(" third ");
  EXPECT_TRUE(unsend_message(*kit, session_id, withdrawn));

  // Of the six ids, three are delivered. The withdrawn one has no row any more, the read one is
  // not queued and the blank one has no text.
  EXPECT_EQ(drain({a, withdrawn, read, blank, b, c}, runner()), "no error");
  ASSERT_EQ(inputs.size(), 1U);
  EXPECT_TRUE(inputs[0].queued);
  EXPECT_EQ(inputs[0].queued_ids, (std::vector<std::string>{a, b, c}));
  // The texts are joined by a blank line in the order of the ids. "third" has no spaces around it
  // because queuing trimmed it.
  EXPECT_EQ(inputs[0].text, "first\n\nsecond\n\nthird");
  EXPECT_EQ(state(blank), "queued");  // a blank message stays where it is
  EXPECT_TRUE(events.empty());

  // When no id is left to deliver, the drain fails before it reaches the runner, so the count of
  // inputs stays at one.
  EXPECT_EQ(drain({withdrawn, read, blank}, runner()), "workflow run failed: Nothing to deliver");
  EXPECT_EQ(inputs.size(), 1U);
}

TEST_F(OutboxTest, AFailedTurnMarksItsMessagesAndSaysSoOnce) {
  const std::string a = queue("one");
  const std::string b = queue("two");
  const std::string c = queue("three");
  const auto failing = runner([] {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun, "chat turn failed: model down");
  });
  // The caller still gets the turn's own error after the messages have been marked.
  EXPECT_EQ(drain({a, b, c}, failing), "workflow run failed: chat turn failed: model down");
  for (const std::string& id : {a, b, c}) EXPECT_EQ(state(id), "failed");
  // Three messages fail together in one turn, so there is one event that lists their ids in the
  // order of the drain, not one event per message.
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0], R"({"error":"workflow run failed: chat turn failed: model down","ids":[")" +
                           a + R"(",")" + b + R"(",")" + c + R"("],"type":"chat:failed"})");

  EXPECT_FALSE(unsend_message(*kit, session_id, a));  // a failed message stays
  EXPECT_TRUE(requeue_message(*kit, session_id, a));
  EXPECT_EQ(state(a), "queued");
  EXPECT_FALSE(requeue_message(*kit, session_id, a));  // only a failed one is requeued
  // Requeuing acts on the one id it is given: the other two stay failed and out of the list.
  EXPECT_EQ(queued_message_ids(*kit, session_id), std::vector<std::string>{a});
}

TEST_F(OutboxTest, ABusySessionAndATypedTurnLeaveTheOutboxAlone) {
  const std::string a = queue("one");
  const auto busy = runner([] {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::SessionBusy,
                                   "A reply is already being written in this conversation.");
  });
  // A busy session is no failed delivery. The error reaches the caller, but the message stays
  // queued for a later drain and no event is sent.
  EXPECT_EQ(drain({a}, busy), "A reply is already being written in this conversation.");
  EXPECT_EQ(state(a), "queued");
  // A typed turn does not go through the outbox, so its failure marks nothing and sends no event.
  // The exception arrives with its own type, and the text is passed on untrimmed.
  EXPECT_THROW(deliver_message(*kit, session_id, "agent", " typed ", sink(), nullptr,
                               runner([] { throw std::runtime_error("model down"); })),
               std::runtime_error);
  EXPECT_EQ(inputs.back().text, " typed ");  // as given
  EXPECT_FALSE(inputs.back().queued);
  EXPECT_EQ(state(a), "queued");
  EXPECT_TRUE(events.empty());
}

TEST_F(OutboxTest, WithdrawingAndRequeuingFollowTheState) {
  const std::string queued = queue("take me back");
  const std::string read = raw_row({{"role", "user"}, {"turn", "3"}, {"delivery", "read"}}, "x");
  const std::string typed = raw_row({{"role", "user"}, {"turn", "4"}}, "y");
  // A message already read, a typed one without a delivery state and an unknown id are all
  // answered with false instead of an error, and nothing changes.
  for (const std::string& id : {read, typed, std::string("missing")}) {
    EXPECT_FALSE(unsend_message(*kit, session_id, id)) << id;
    EXPECT_FALSE(requeue_message(*kit, session_id, id)) << id;
  }
  EXPECT_EQ(state(read), "read");
  EXPECT_TRUE(unsend_message(*kit, session_id, queued));
  // Withdrawing deletes the row itself, so a second attempt finds nothing and answers false.
  EXPECT_FALSE(db->select_artifact(queued));
  EXPECT_FALSE(unsend_message(*kit, session_id, queued));
}

TEST_F(OutboxTest, MarkingSkipsAMessageThatIsGone) {
  const std::string a = queue("a");
  const std::string b = queue("b");
  // The missing id stands between two real ones, so the mark on `b` shows that the work goes on
  // past the gap. No row is created for the missing id.
  set_message_ref(*db, {a, "gone", b}, "failed");
  EXPECT_EQ(state(a), "failed");
  EXPECT_EQ(state(b), "failed");
  EXPECT_FALSE(db->select_artifact("gone"));
  EXPECT_EQ(db->select_artifact_refs(a).size(), 3U);  // role, turn and one delivery
}

TEST_F(OutboxTest, TheSessionViewLeavesOutASourceOutsideTheScope) {
  EXPECT_EQ(kit_error_text([&] { open_chat_session(*kit, "nobody"); }),
            "no chat session \"nobody\"");
  SessionView view = open_chat_session(*kit, session_id);
  EXPECT_EQ(view.session_id, session_id);
  EXPECT_FALSE(view.scope);
  EXPECT_FALSE(view.selected_source);

  notebook_file::NewArtifact source;
  source.row.id = "src1";
  source.row.notebook_id = session_id;
  source.row.provenance = "authored";
  source.row.artifact_type = "cel-source";
  source.row.mime_type = "application/json";
  source.row.created_at = "2026-03-01T10:00:00.000Z";
  const std::string content = R"({"documentCount":2,"notebookId":"nb-b","notebookName":"B"})";
  // The span points into `content`, which therefore has to live until the insert has run.
  source.content =
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(content.data()), content.size());
  db->insert_new_artifact(source, notebook_file::ExistingArtifact::Fail);
  // Without a scope the selected notebook is shown as it is.
  EXPECT_EQ(open_chat_session(*kit, session_id).selected_source, "nb-b");

  // The scope is applied on reading: with only "nb-a" allowed the selection of "nb-b" is left out,
  // but its artifact stays, so it shows again once the scope includes "nb-b".
  set_meta("norva.chat.notebookScope", R"({"notebookIds":["nb-a"]})");
  view = open_chat_session(*kit, session_id);
  EXPECT_EQ(view.scope, std::vector<std::string>{"nb-a"});
  EXPECT_FALSE(view.selected_source);
  set_meta("norva.chat.notebookScope", R"({"notebookIds":["nb-a","nb-b"]})");
  EXPECT_EQ(open_chat_session(*kit, session_id).selected_source, "nb-b");
}

}  // namespace
}  // namespace norva::chat_service
