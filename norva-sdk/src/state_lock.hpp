// The kit state lock, its contention statistics, and the accessors of the kit's optional stores.
//
// The kit keeps the state that concurrent calls change together (KitState) in a Locked<State>;
// the only way to it is lock_sdk_state, which returns a guard held for as long as the state is
// read or swapped and never across store, file or network work. The lock is not re-entrant:
// code holding a guard must not call anything that takes it again.
//
// Poisoning. An exception that leaves a holder is routine (most kit errors are thrown with the
// guard held) and says nothing about the state. What does is a holder that fails half-way
// through a change. A holder that is about to change several members together declares it:
//
//   auto state = lock_sdk_state(kit.state);
//   auto change = state.begin_change();   // from here the state may be half-changed
//   state->a = ...;
//   state->b = ...;                       // an exception before the end of `change`'s scope
//                                         // marks the lock poisoned
//
// If an exception leaves the scope of `change`, the lock is poisoned for good: every later
// lock_sdk_state fails with the kit error PoisonedLock ("norva-sdk state lock poisoned") until
// the kit is opened again. A guard or change must be used by the thread that took it.
//
// Statistics. Every acquisition is counted in process-wide counters shared by every kit
// (lock_stats()). An acquisition that has to wait measures the wait with the monotonic clock and
// records it; a wait of 250 ms or more is reported on standard error (at once the first time,
// later only after 5 s of further waiting summed over all contended acquisitions) by a detached
// thread named "norva-lock-log", so a slow standard error never lengthens the hold.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::sdk {

// A snapshot of the lock counters. The four are read one after the other, not under one lock,
// and may mix neighbouring updates.
struct LockStats {
  uint64_t acquisitions = 0;   // successful acquisitions, waited or not
  uint64_t contended = 0;      // acquisitions that had to wait
  uint64_t wait_total_us = 0;  // microseconds spent waiting, summed (wrapping)
  uint64_t wait_max_us = 0;    // the longest single wait
};

// The counters, the report mark and the report output of state locks. One instance serves the
// whole process (process()); tests make their own with a fake output. Thread-safe.
class LockContention {
 public:
  // Writes one line, followed by a line break, to standard error. May block.
  using LineWriter = std::function<void(std::string_view line)>;
  // Runs `work` on a new detached thread named "norva-lock-log"; false when no thread could be
  // started (the work is then not run).
  using ThreadStarter = std::function<bool(std::function<void()> work)>;

  LockContention();  // standard error, and a real detached thread
  LockContention(LineWriter writer, ThreadStarter starter);

  static LockContention& process() noexcept;
  static ThreadStarter detached_thread_starter();

  // An acquisition that got the lock at the first try.
  void record_acquisition() noexcept;
  // An acquisition that waited `wait`; reports it when it is long (see the header comment).
  void record_wait(std::chrono::nanoseconds wait) noexcept;

  LockStats stats() const noexcept;

 private:
  void report(uint64_t wait_us) noexcept;

  std::atomic<uint64_t> acquisitions_{0};
  std::atomic<uint64_t> contended_{0};
  std::atomic<uint64_t> wait_total_us_{0};
  std::atomic<uint64_t> wait_max_us_{0};
  std::atomic<uint64_t> report_mark_{0};  // the wait total at the last report
  LineWriter writer_;
  ThreadStarter starter_;
};

// Records one contended acquisition of a kit state lock in the process-wide statistics.
void report_slow_state_lock_wait(std::chrono::nanoseconds wait) noexcept;
// The process-wide statistics.
LockStats lock_stats() noexcept;

// The mutex of a Locked<State> with its poisoned flag. Use it through lock_sdk_state.
class StateLock {
 public:
  StateLock(LockContention& contention, const platform::Env& clock) noexcept
      : contention_(&contention), clock_(&clock) {}
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

  // Takes the mutex; throws SdkError PoisonedLock (with the mutex released and no counter
  // changed) when the lock is poisoned.
  void lock();
  void unlock() noexcept { mutex_.unlock(); }
  // Marks the lock poisoned for good.
  void poison() noexcept { poisoned_.store(true, std::memory_order_release); }
  bool poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  LockContention* contention_;
  const platform::Env* clock_;
};

// A declared change of the locked state: if an exception leaves its scope, the lock is poisoned.
class StateChange {
 public:
  explicit StateChange(StateLock& lock) noexcept
      : lock_(&lock), exceptions_(std::uncaught_exceptions()) {}
  StateChange(const StateChange&) = delete;
  StateChange& operator=(const StateChange&) = delete;
  ~StateChange() {
    if (std::uncaught_exceptions() > exceptions_) lock_->poison();
  }

 private:
  StateLock* lock_;
  int exceptions_;
};

template <class State>
class StateGuard;

// A State that only a StateGuard reaches.
template <class State>
class Locked {
 public:
  template <class... Args>
  explicit Locked(LockContention& contention, const platform::Env& clock, Args&&... args)
      : lock_(contention, clock), state_(std::forward<Args>(args)...) {}

  bool poisoned() const noexcept { return lock_.poisoned(); }

 private:
  friend class StateGuard<State>;
  template <class S>
  friend StateGuard<S> lock_sdk_state(Locked<S>& cell);

  StateLock lock_;
  State state_;
};

// Holds the lock of a Locked<State>; dropping it releases the lock.
template <class State>
class StateGuard {
 public:
  StateGuard(StateGuard&& other) noexcept
      : lock_(std::exchange(other.lock_, nullptr)), state_(other.state_) {}
  StateGuard& operator=(StateGuard&&) = delete;
  StateGuard(const StateGuard&) = delete;
  ~StateGuard() {
    if (lock_ != nullptr) lock_->unlock();
  }

  State& operator*() const noexcept { return *state_; }
  State* operator->() const noexcept { return state_; }

  // Declares that the state may be half-changed until the returned object's scope ends.
  [[nodiscard]] StateChange begin_change() noexcept { return StateChange(*lock_); }

 private:
  template <class S>
  friend StateGuard<S> lock_sdk_state(Locked<S>& cell);
  StateGuard(StateLock& lock, State& state) noexcept : lock_(&lock), state_(&state) {}

  StateLock* lock_;
  State* state_;
};

// The guard of the kit state. Throws SdkError PoisonedLock ("norva-sdk state lock poisoned")
// when an earlier holder failed mid-change.
template <class State>
StateGuard<State> lock_sdk_state(Locked<State>& cell) {
  cell.lock_.lock();
  return StateGuard<State>(cell.lock_, cell.state_);
}

// The store accessors: each takes the kit's optional store (a pointer, smart pointer or
// std::optional) and returns a reference to it, or throws the kit error that says the kit was
// opened without it. They take no lock.
template <class StorePtr>
auto& require_catalog(const StorePtr& catalog) {
  if (!catalog) throw SdkError::plain(SdkErrorKind::CatalogDisabled);
  return *catalog;
}

template <class StorePtr>
auto& require_catalog_db(const StorePtr& catalog_db) {
  if (!catalog_db) throw SdkError::plain(SdkErrorKind::CatalogDisabled);
  return *catalog_db;
}

template <class StorePtr>
auto& require_runtime_state_store(const StorePtr& runtime_state) {
  if (!runtime_state) throw SdkError::plain(SdkErrorKind::RuntimeStateDisabled);
  return *runtime_state;
}

template <class StorePtr>
auto& require_notebook_index(const StorePtr& notebook_index) {
  if (!notebook_index) throw SdkError::plain(SdkErrorKind::NotebookIndexDisabled);
  return *notebook_index;
}

template <class StorePtr>
auto& require_context_store(const StorePtr& context_store) {
  if (!context_store) throw SdkError::plain(SdkErrorKind::ContextStoreDisabled);
  return *context_store;
}

}  // namespace norva::sdk
