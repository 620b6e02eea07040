// ChatCancel: waits that see the flag, registrations that catch a cancel, and the race of a
// cancel from another thread (run this under ThreadSanitizer too; see README).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "norva-chat/src/cancel.hpp"

namespace norva::chat {
namespace {

using namespace std::chrono_literals;

TEST(ChatCancel, AWaitOnACancelledSignalCompletesWithoutRegistering) {
  ChatCancel cancel;
  cancel.cancel();
  ChatCancel::Wait wait(cancel);
  EXPECT_TRUE(wait.done());
  EXPECT_EQ(cancel.waiter_count(), 0u);
  wait.wait();  // returns at once
  EXPECT_TRUE(cancel.stop_token().stop_requested());
}

TEST(ChatCancel, OneCancelWakesEveryWaiterAndASecondWakesNobody) {
  ChatCancel cancel;
  {
    ChatCancel::Wait a(cancel);
    ChatCancel::Wait b(cancel);
    EXPECT_FALSE(a.done());
    EXPECT_EQ(cancel.waiter_count(), 2u);
    EXPECT_FALSE(a.wait_for(1ms));
    cancel.cancel();
    EXPECT_TRUE(a.done());
    EXPECT_TRUE(b.done());
    EXPECT_EQ(cancel.waiter_count(), 0u);
    cancel.cancel();
    EXPECT_TRUE(cancel.is_cancelled());
  }
  ChatCancel::Wait later(cancel);
  EXPECT_TRUE(later.done());
}

TEST(ChatCancel, DroppingAPendingWaitLeavesNoWaiter) {
  ChatCancel cancel;
  {
    ChatCancel::Wait wait(cancel);
    EXPECT_EQ(cancel.waiter_count(), 1u);
  }
  EXPECT_EQ(cancel.waiter_count(), 0u);
  EXPECT_FALSE(cancel.is_cancelled());
}

TEST(ChatCancel, ACancelFromAnotherThreadIsNeverMissed) {
  // Each round races a waiting thread against a cancelling one, landing the cancel at every
  // moment of the wait's registration; a missed wake-up would hang the round.
  for (int round = 0; round < 300; ++round) {
    auto cancel = new_chat_cancel();
    std::atomic<bool> go{false};
    std::atomic<bool> stopped{false};
    std::stop_callback on_stop(cancel->stop_token(), [&] { stopped.store(true); });
    std::thread waiter([&] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      wait_cancelled(*cancel);
    });
    std::thread canceller([&] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      if (round % 2 == 0) std::this_thread::yield();
      cancel->cancel();
    });
    go.store(true, std::memory_order_release);
    waiter.join();
    canceller.join();
    EXPECT_TRUE(cancel->is_cancelled());
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(cancel->waiter_count(), 0u);
  }
}

}  // namespace
}  // namespace norva::chat
