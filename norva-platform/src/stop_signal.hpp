// StopSignal: the one-way "stop now" of a run time, seen by every piece of work that may outlive
// a call: blocking work between its steps, waits, sleeps and transfers (an HTTP transfer checks
// it in its progress callback). Once requested it stays requested.
//
// Threads: every member may be called from any thread at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace norva::platform {

class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Requests the stop and wakes every waiter.
  void request() noexcept {
    {
      std::lock_guard lock(mutex_);
      requested_.store(true, std::memory_order_release);
    }
    woken_.notify_all();
  }
  bool requested() const noexcept { return requested_.load(std::memory_order_acquire); }

  // Waits up to `timeout`; answers true when the stop was requested (at once or meanwhile).
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    return woken_.wait_for(lock, timeout, [this] { return requested(); });
  }

 private:
  std::atomic<bool> requested_{false};
  std::mutex mutex_;
  std::condition_variable woken_;
};

}  // namespace norva::platform
