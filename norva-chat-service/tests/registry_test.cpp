// The running-turn and drain registries, and the drain loop of chat.drain over a fake outbox and
// delivery.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <stdexcept>
#include <thread>

#include "norva-chat-service/src/registry.hpp"
#include "norva-chat-service/src/stream.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::chat_service {
namespace {

// The error the drain loop tells apart from other failures: a pass that throws it is waited out
// and tried again, while a pass that throws something else is counted as failed.
sdk::SdkError busy() {
  return sdk::SdkError::with_text(sdk::SdkErrorKind::SessionBusy,
                                  "A reply is already being written in this conversation.");
}

TEST(RunningTurns, CancelSetsEveryFlagOfTheSessionAndLeavesNothingBehind) {
  auto first = chat::new_chat_cancel();
  auto second = chat::new_chat_cancel();
  auto other = chat::new_chat_cancel();
  {
    // The registrations need names, because their destructors take the entries out again; an
    // unnamed result would be unregistered at the end of its own statement.
    const TurnRegistration a = register_running_turn("S-1", first);
    const TurnRegistration b = register_running_turn("S-1", second);
    const TurnRegistration c = register_running_turn("s-1", other);  // another session: case kept
    EXPECT_TRUE(cancel_running_turn("S-1"));
    EXPECT_TRUE(cancel_running_turn("S-1"));  // again: still registered, nothing more happens
    EXPECT_TRUE(first->is_cancelled());
    EXPECT_TRUE(second->is_cancelled());
    EXPECT_FALSE(other->is_cancelled());
  }
  // All three registrations ended with the block, so cancelling finds nothing and answers false,
  // the same as for an id that was never registered.
  EXPECT_FALSE(cancel_running_turn("S-1"));
  EXPECT_FALSE(cancel_running_turn("s-1"));
  EXPECT_FALSE(cancel_running_turn("never-ran"));
}

TEST(RunningTurns, UnregisteringOneTurnKeepsTheOthers) {
  auto kept = chat::new_chat_cancel();
  const TurnRegistration stays = register_running_turn("S-2", kept);
  {
    // Two turns of one session have different numbers, and the end of this one must leave the
    // entry of `stays` in place.
    const TurnRegistration ends = register_running_turn("S-2", chat::new_chat_cancel());
    EXPECT_NE(ends.number(), stays.number());
  }
  EXPECT_TRUE(cancel_running_turn("S-2"));
  EXPECT_TRUE(kept->is_cancelled());
}

// A turn that waits on its flag is woken by a cancel from another thread, whenever it lands.
TEST(RunningTurns, CancelRacesWithAWaitingTurn) {
  // Many rounds vary the timing: the cancel may land before the turn starts to wait or while it
  // waits. A missed wake-up would show as a hang in join.
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> registered{false};
    std::thread turn([&] {
      auto cancel = chat::new_chat_cancel();
      const TurnRegistration registration = register_running_turn("S-race", cancel);
      // Stored only once the registration exists; the release pairs with the acquire load below,
      // so the cancel that follows must find the turn.
      registered.store(true, std::memory_order_release);
      chat::wait_cancelled(*cancel);
    });
    while (!registered.load(std::memory_order_acquire)) std::this_thread::yield();
    EXPECT_TRUE(cancel_running_turn("S-race"));
    // After the join the registration is destroyed too, so the next round starts without an entry
    // for this session.
    turn.join();
  }
  EXPECT_FALSE(cancel_running_turn("S-race"));
}

TEST(Drains, OneClaimPerSession) {
  std::optional<DrainClaim> claim = claim_drain("D-1");
  ASSERT_TRUE(claim);
  EXPECT_FALSE(claim_drain("D-1"));
  EXPECT_TRUE(claim_drain("d-1"));  // released at once: another session
  EXPECT_TRUE(is_session_draining("D-1"));
  // Destroying the claim is what frees the session; until then a second claim comes back empty.
  claim.reset();
  EXPECT_FALSE(is_session_draining("D-1"));
  EXPECT_TRUE(claim_drain("D-1"));
}

// A fake outbox: listing answers the queued ids; a pass delivers, fails or meets a busy
// session as the test says.
struct FakeOutbox {
  FakeOutbox(std::string session_id, std::deque<std::vector<std::string>> answers)
      : session(std::move(session_id)), listings(std::move(answers)) {}

  std::string session;
  std::deque<std::vector<std::string>> listings;  // answered in turn; the last one repeats
  std::function<void(const std::vector<std::string>&)> on_pass = [](const auto&) {};
  int lists = 0;
  int passes = 0;
  int waits = 0;
  std::vector<std::vector<std::string>> passed;

  // The steps capture this object by pointer, so the outbox must outlive them and stay where it
  // is.
  DrainSteps steps() {
    return DrainSteps{
        .list =
            [this] {
              ++lists;
              // Reads the front without a check, so a test must give at least one answer, even if
              // that answer is an empty list.
              std::vector<std::string> ids = listings.front();
              if (listings.size() > 1) listings.pop_front();
              return ids;
            },
        .pass =
            [this](const std::vector<std::string>& ids,
                   const std::shared_ptr<chat::ChatCancel>& cancel) {
              // Counted and recorded before on_pass can throw, so busy and failed passes are
              // included in `passes` and `passed`.
              ++passes;
              passed.push_back(ids);
              // The pass is registered, and the drain holds its claim, while it runs.
              EXPECT_TRUE(cancel_running_turn(session));
              // The flag handed to the pass is the one registered under the session, so the cancel
              // just above has set it.
              EXPECT_TRUE(cancel->is_cancelled());
              EXPECT_TRUE(is_session_draining(session));
              on_pass(ids);
            },
        .busy_wait =
            [this] {
              ++waits;
              EXPECT_FALSE(cancel_running_turn(session));  // nothing registered between passes
            },
    };
  }
};

TEST(DrainLoop, NothingQueuedAnswersZeroCounts) {
  FakeOutbox outbox("E-1", {{}});
  // The first figure counts passes that ended other than busy, the second those of them that
  // failed; the flag is set when another drain already holds the session.
  EXPECT_EQ(drain_session("E-1", outbox.steps()), (DrainResult{0, 0, false}));
  EXPECT_EQ(outbox.passes, 0);
  EXPECT_EQ(outbox.lists, 2);  // the second look after releasing the claim
  EXPECT_FALSE(is_session_draining("E-1"));
}

TEST(DrainLoop, ASecondDrainOfTheSessionGivesWayAtOnce) {
  const std::optional<DrainClaim> running = claim_drain("E-2");
  FakeOutbox outbox("E-2", {{"m1"}});
  EXPECT_EQ(drain_session("E-2", outbox.steps()), (DrainResult{0, 0, true}));
  // The claim is tried before the outbox is read, so a drain that gives way lists nothing.
  EXPECT_EQ(outbox.lists, 0);
}

TEST(DrainLoop, TheSecondLookDeliversAMessageQueuedWhileFinishing) {
  // m2 is queued after the first look found the outbox empty.
  FakeOutbox outbox("E-3", {{"m1"}, {}, {"m2"}, {"m2"}, {}});
  // Traced: m1 is passed, the next look is empty and the claim is released; the second look sees
  // m2, so the session is claimed again, listed again and m2 passed. The last empty answer then
  // repeats and ends the drain.
  EXPECT_EQ(drain_session("E-3", outbox.steps()), (DrainResult{2, 0, false}));
  EXPECT_EQ(outbox.passed, (std::vector<std::vector<std::string>>{{"m1"}, {"m2"}}));
  EXPECT_FALSE(is_session_draining("E-3"));
}

TEST(DrainLoop, TheSecondLookGivesWayToANewDrain) {
  FakeOutbox outbox("E-4", {{}});
  std::optional<DrainClaim> newcomer;
  DrainSteps steps = outbox.steps();
  // Only the listing is replaced; the pass step still counts into `outbox`, which is how the test
  // sees that m1 was not delivered here.
  steps.list = [&] {
    ++outbox.lists;
    if (outbox.lists == 1) return std::vector<std::string>{};
    // Another chat.drain starts between the two looks.
    if (auto claim = claim_drain("E-4")) newcomer.emplace(std::move(*claim));
    return std::vector<std::string>{"m1"};
  };
  // m1 is left to the newcomer. The flag stays false because this drain did hold the session at
  // first.
  EXPECT_EQ(drain_session("E-4", steps), (DrainResult{0, 0, false}));
  EXPECT_TRUE(newcomer);
  EXPECT_EQ(outbox.passes, 0);
}

TEST(DrainLoop, FailedPassesCountAndAPassThatChangesNothingStops) {
  FakeOutbox outbox("E-5", {{"a"}, {"b", "c"}});
  outbox.on_pass = [](const std::vector<std::string>& ids) {
    if (ids.front() == "b") throw std::runtime_error("turn failed");
  };
  // Pass "a" succeeds and pass "b", "c" throws, giving 2 and 1. The listing then repeats "b", "c";
  // without the stop on an unchanged listing the drain would go on failing.
  EXPECT_EQ(drain_session("E-5", outbox.steps()), (DrainResult{2, 1, false}));
  EXPECT_EQ(outbox.passed, (std::vector<std::vector<std::string>>{{"a"}, {"b", "c"}}));
}

TEST(DrainLoop, ABusySessionIsWaitedOut120TimesThenTheCountsAreAnswered) {
  FakeOutbox outbox("E-6", {{"a"}, {"b"}});
  outbox.on_pass = [](const std::vector<std::string>& ids) {
    if (ids.front() == "b") throw busy();
  };
  // Only "a" is counted; a pass that met a busy session is neither done nor failed.
  EXPECT_EQ(drain_session("E-6", outbox.steps()), (DrainResult{1, 0, false}));
  EXPECT_EQ(outbox.waits, 120);
  // One pass for "a", then 121 for "b": the first try and one after each of the 120 waits.
  EXPECT_EQ(outbox.passes, 1 + 121);
  EXPECT_FALSE(is_session_draining("E-6"));
}

TEST(DrainLoop, ABusySessionThatFreesUpIsDelivered) {
  FakeOutbox outbox("E-7", {{"a"}, {"a"}, {"a"}, {}});
  int tries = 0;
  outbox.on_pass = [&](const std::vector<std::string>&) {
    // Tries 1 and 2 throw and try 3 goes through, hence two waits and one counted pass.
    if (++tries < 3) throw busy();
  };
  EXPECT_EQ(drain_session("E-7", outbox.steps()), (DrainResult{1, 0, false}));
  EXPECT_EQ(outbox.waits, 2);
}

TEST(DrainLoop, AFailingListingEndsTheDrainAndReleasesTheClaim) {
  DrainSteps steps{
      .list = []() -> std::vector<std::string> { throw busy(); },
      .pass = [](const auto&, const auto&) {},
      .busy_wait = [] {},
  };
  // The same busy error is not waited out when the listing throws it; it reaches the caller, and
  // unwinding releases the claim.
  EXPECT_THROW(drain_session("E-8", steps), sdk::SdkError);
  EXPECT_FALSE(is_session_draining("E-8"));
}

}  // namespace
}  // namespace norva::chat_service
