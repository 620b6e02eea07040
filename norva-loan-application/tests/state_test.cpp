// The process-wide send state: one send of a key at a time, released on every path; approvals
// that expire after 600 s on the caller's monotonic clock; and a poisoned structure that stays
// poisoned (in a child process, since the mark is never cleared).
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "norva-loan-application/src/application/update.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/submission/state.hpp"
#include "norva-loan-application/testing/fixtures.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::loan_application {
namespace {

using SendStart = SendGuard (*)(std::string_view);

// The LendingError text of `body`, or "started".
std::string send_failure(const std::function<void()>& body) {
  // An exception that is not a LendingError is not turned into text; it leaves this function and
  // fails the test that called it.
  try {
    body();
  } catch (const LendingError& e) {
    return e.what();
  }
  return "started";
}

TEST(SendState, OneSendOfAKeyAtATimeReleasedOnEveryPath) {
  const std::pair<SendStart, std::string> sets[] = {
      {begin_sending, "This application is already being sent."},
      {begin_request_send, "This request is already being sent."},
  };
  for (const auto& [begin, busy] : sets) {
    // The probe's guard is a temporary that is destroyed at the end of its statement, so a probe
    // that succeeds gives the key back at once and does not disturb the next check. The capture
    // copies the function pointer out of the structured binding.
    const auto again = [&, begin = begin] { return send_failure([&] { begin("nb-paths"); }); };
    // A return.
    {
      const SendGuard first = begin("nb-paths");
      EXPECT_EQ(again(), busy);
      // A different key can start while "nb-paths" is held, so the refusal is per key and not for
      // the whole set.
      EXPECT_EQ(send_failure([&, begin = begin] { begin("nb-other"); }), "started");
    }
    EXPECT_EQ(again(), "started");
    // An exception.
    try {
      // The guard is built inside the try block, so unwinding destroys it before the handler runs
      // and the key is free for the probe after it.
      const SendGuard first = begin("nb-paths");
      EXPECT_EQ(again(), busy);
      throw std::runtime_error("the send failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(again(), "started");
    // A stop: the work holding the guard waits until it is asked to stop.
    std::mutex mutex;
    // The _any variant is needed because its wait accepts a stop token, which
    // std::condition_variable does not.
    std::condition_variable_any stopped;
    bool holding = false;
    std::condition_variable held;
    // The thread is declared after the mutex, the flag and both condition variables it refers to,
    // so it is joined before they are destroyed.
    std::jthread work([&, begin = begin](std::stop_token stop) {
      const SendGuard guard = begin("nb-paths");
      std::unique_lock lock(mutex);
      holding = true;
      held.notify_all();
      // The predicate stays false, so a stop request is the one thing that ends this wait. Waiting
      // releases the mutex, which lets the test thread read the flag.
      stopped.wait(lock, stop, [] { return false; });
    });
    {
      std::unique_lock lock(mutex);
      // The flag is set after the guard was taken, so once this wait returns the key is known to
      // be held. A notification sent before the wait began is not lost, since the predicate is
      // checked first.
      held.wait(lock, [&] { return holding; });
    }
    EXPECT_EQ(again(), busy);
    work.request_stop();
    // A stop request does not wait for the thread. Without the join, the next probe could run
    // while the guard is still held and fail at random.
    work.join();
    EXPECT_EQ(again(), "started");
  }
}

TEST(SendState, ApprovalsLastSixHundredSeconds) {
  platform::ManualEnv env;
  // The expiry is computed from the clock at the moment of the call, so where a test calls this
  // relative to env.advance() matters.
  const auto approval = [&](std::string notebook) {
    SubmissionApproval a;
    a.notebook_id = std::move(notebook);
    a.setup.provider = "staff";
    a.expires_at = approval_expiry(env);
    a.revision = 3;
    return a;
  };
  // All three are added at the same instant and expire 600 seconds later. Separate tokens are
  // needed because a successful take removes its approval.
  add_submission_approval("tok-kept", approval("nb-1"), env.monotonic_now());
  add_submission_approval("tok-late", approval("nb-2"), env.monotonic_now());
  add_submission_approval("tok-pruned", approval("nb-3"), env.monotonic_now());
  env.advance(std::chrono::seconds(599));
  const std::optional<SubmissionApproval> kept =
      take_submission_approval("tok-kept", env.monotonic_now());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->notebook_id, "nb-1");
  EXPECT_EQ(take_submission_approval("tok-kept", env.monotonic_now()), std::nullopt);  // spent
  // 599 + 1 = 600 seconds have now passed. An approval whose expiry equals the current time is
  // already refused.
  env.advance(std::chrono::seconds(1));
  EXPECT_EQ(take_submission_approval("tok-late", env.monotonic_now()), std::nullopt);
  // Adding one prunes those that expired.
  EXPECT_TRUE(lock_submission_approvals().value().contains("tok-pruned"));
  // The expired entry was still in the map just before this call, so taking another token had not
  // removed it. The holder in each of these checks is a temporary, so its lock is released before
  // the next call needs it.
  add_submission_approval("tok-new", approval("nb-4"), env.monotonic_now());
  EXPECT_FALSE(lock_submission_approvals().value().contains("tok-pruned"));
  EXPECT_TRUE(take_submission_approval("tok-new", env.monotonic_now()));

  OpeningApproval opening{"nb-5", {}, 2, approval_expiry(env)};
  add_opening_approval("tok-opening", opening, env.monotonic_now());
  {
    // The holder keeps the structure locked, so it needs this inner scope: take_opening_approval()
    // further down uses the same structure.
    OpeningApprovalsHolder holder = lock_opening_approvals();
    const auto found = holder.value().find("tok-opening");
    ASSERT_NE(found, holder.value().end());
    EXPECT_EQ(copy_opening_approval(&found->second)->notebook_id, "nb-5");
    EXPECT_EQ(copy_opening_approval(nullptr), std::nullopt);
    // Pruning works on a copy, so the real entry survives for the take at the end of the test.
    OpeningApprovals pruned = holder.value();
    prune_opening_approvals(pruned, opening.expires_at);  // equal to the expiry: expired
    EXPECT_FALSE(pruned.contains("tok-opening"));
  }
  // The opening approval was made at second 600 and expires at 1200; the clock now reads 1199, one
  // second before the end.
  env.advance(std::chrono::seconds(599));
  EXPECT_TRUE(take_opening_approval("tok-opening", env.monotonic_now()));
}

class PoisonedState : public ::testing::Test {
 protected:
  // This style runs the child by starting the test program again instead of continuing from a
  // fork, which matters because a test in this file starts threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Each structure, once a holder threw, refuses every later user; nothing clears the mark.
TEST_F(PoisonedState, AHolderThatThrowsPoisonsItsStructureForGood) {
  // The statement runs in a child process, so the poisoned structures do not reach the other
  // tests. Expectations that fail in a child are not reported by the parent; failures are
  // therefore counted and returned as the exit code, where 0 means that all checks held.
  EXPECT_EXIT(
      {
        const SendGuard before = begin_sending("nb-before");
        const auto throw_holding = [](auto lock) {
          // The holder is destroyed while the exception unwinds, and that is what leaves the mark.
          // The lambda is generic because the lock functions return different holder types.
          try {
            auto holder = lock();
            throw std::runtime_error("failed while holding the lock");
          } catch (const std::runtime_error&) {
          }
        };
        throw_holding(lock_sending_set);
        throw_holding(lock_request_send_set);
        throw_holding(lock_submission_approvals);
        throw_holding(lock_opening_approvals);
        int failures = 0;
        const auto expect_poisoned = [&](const std::function<void()>& use) {
          // A call that goes through gives "started", which also differs from the expected text
          // and is counted.
          if (send_failure(use) != "submission state poisoned") ++failures;
        };
        for (int i = 0; i < 2; ++i) {
          // The second round shows that being refused once does not clear the mark.
          expect_poisoned([] { begin_sending("nb-after"); });
          expect_poisoned([] { begin_request_send("req-after"); });
          expect_poisoned([] { add_submission_approval("t", {}, {}); });
          expect_poisoned([] { take_submission_approval("t", {}); });
          expect_poisoned([] { add_opening_approval("t", {}, {}); });
          expect_poisoned([] { take_opening_approval("t", {}); });
        }
        // A pending submission reads unknown, even for the notebook being sent.
        Application application = testing::application_of({});
        application.submission.emplace();
        if (copy_lending_record("nb-before", application)->status != Status::Unknown) ++failures;
        if (is_being_sent("nb-before")) ++failures;
        std::exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace norva::loan_application
