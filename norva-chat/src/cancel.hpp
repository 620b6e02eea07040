// ChatCancel: the one-shot signal that stops a running chat turn.
//
// It is shared (std::shared_ptr) by the loop that owns the turn and by everyone who may cancel
// it. `cancel` sets an atomic flag (release) and then wakes every waiter registered at that
// moment; `is_cancelled` reads the flag (acquire). A wait registers itself before it tests the
// flag a second time, so no timing of a cancel can slip past it: the second look catches the
// flag, or else the waiter is already registered when the wake-up goes out. Once set, the
// flag never clears.
//
// Blocking work of the turn (model calls, tools) watches `stop_token()`, which is requested right
// after the waiters are woken; the loop then lets the cancellation win over whatever the work
// returns.
//
// Threads: every member may be called from any thread at once; `cancel` never blocks for long.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace norva::chat {

class ChatCancel {
 public:
  ChatCancel() = default;
  ChatCancel(const ChatCancel&) = delete;
  ChatCancel& operator=(const ChatCancel&) = delete;

  bool is_cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }
  // Sets the flag, wakes the registered waiters, then requests the stop token. Harmless again.
  void cancel() noexcept;
  // Requested once the turn is cancelled.
  std::stop_token stop_token() const noexcept { return stop_.get_token(); }

  // One pending wait for the cancellation. Constructing it tests the flag (completing at once
  // when set, without registering), registers, and tests again (withdrawing when set). Its
  // destructor withdraws a registration that is still in place, so dropping a pending wait
  // leaves nothing behind. Used by one thread.
  class Wait {
   public:
    explicit Wait(ChatCancel& cancel);
    ~Wait();
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;

    // True once the cancellation was seen.
    bool done() const;
    // Blocks until the turn is cancelled.
    void wait();
    // Blocks up to `timeout`; true when cancelled.
    bool wait_for(std::chrono::nanoseconds timeout);

   private:
    friend class ChatCancel;
    void withdraw();

    ChatCancel& cancel_;
    bool registered_ = false;  // guarded by cancel_.mutex_
    bool woken_ = false;       // guarded by cancel_.mutex_
  };

  // How many waits are registered now (for tests and diagnostics).
  size_t waiter_count() const;

 private:
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;
  std::condition_variable woken_;
  std::vector<Wait*> waiters_;  // guarded by mutex_
  std::stop_source stop_;
};

// Blocks until `cancel` is cancelled.
void wait_cancelled(ChatCancel& cancel);

// A new ChatCancel, not cancelled and without waiters.
std::shared_ptr<ChatCancel> new_chat_cancel();

}  // namespace norva::chat
