/*
 * Wakes threads that wait for a chat turn to be cancelled. Each Wait puts a raw pointer to itself
 * in the shared list, and cancel marks and empties that list under the mutex. The ChatCancel must
 * therefore outlive its Waits, whose destructors still lock it.
 */
#include "norva-chat/src/cancel.hpp"

#include <algorithm>

namespace norva::chat {

void ChatCancel::cancel() noexcept {
  // The flag must be set before the lock is taken: a Wait that registers after the list is emptied
  // then finds it set on its second test.
  cancelled_.store(true, std::memory_order_release);
  {
    std::lock_guard lock(mutex_);
    // Only the waits registered now are woken; later ones see the flag first.
    for (Wait* w : waiters_) {
      w->woken_ = true;
      w->registered_ = false;
    }
    waiters_.clear();
  }
  woken_.notify_all();
  // Stop callbacks run on this thread, so the mutex is already released and they may create or
  // destroy a Wait.
  stop_.request_stop();
}

size_t ChatCancel::waiter_count() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

ChatCancel::Wait::Wait(ChatCancel& cancel) : cancel_(cancel) {
  if (cancel_.is_cancelled()) {
    woken_ = true;
    return;
  }
  std::lock_guard lock(cancel_.mutex_);
  cancel_.waiters_.push_back(this);
  registered_ = true;
  if (cancel_.is_cancelled()) {
    // A cancel between the first test and the registration: caught here.
    withdraw();
    woken_ = true;
  }
}

ChatCancel::Wait::~Wait() {
  std::lock_guard lock(cancel_.mutex_);
  withdraw();
}

// The caller must hold the mutex, which is not recursive.
void ChatCancel::Wait::withdraw() {
  if (!registered_) return;
  auto& list = cancel_.waiters_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  registered_ = false;
}

bool ChatCancel::Wait::done() const {
  std::lock_guard lock(cancel_.mutex_);
  return woken_;
}

void ChatCancel::Wait::wait() {
  std::unique_lock lock(cancel_.mutex_);
  cancel_.woken_.wait(lock, [this] { return woken_; });
}

bool ChatCancel::Wait::wait_for(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(cancel_.mutex_);
  return cancel_.woken_.wait_for(lock, timeout, [this] { return woken_; });
}

void wait_cancelled(ChatCancel& cancel) {
  ChatCancel::Wait wait(cancel);
  wait.wait();
}

std::shared_ptr<ChatCancel> new_chat_cancel() { return std::make_shared<ChatCancel>(); }

}  // namespace norva::chat
