// The kit state lock, its contention statistics, and the accessors of the kit's optional stores.
//
// The kit keeps the little state that concurrent calls change together (KitState, kit.hpp)
// behind a StateLock: a plain mutex that clang checks as a capability. Each member it guards is
// marked GUARDED_BY(lock), and is read or swapped only while a StateGuard holds the lock:
//
//   {
//     const StateGuard guard(kit.state.lock);
//     std::swap(dropped, kit.state.provisioned_secrets);
//   }
//
// The guard is held for as long as the state is read or swapped and never across store, file
// or network work (stores serialise themselves). The lock is not re-entrant: code holding a guard
// must not take it again.
//
// Poisoning. An exception that leaves a holder is routine and says nothing about the state. What
// does is a holder that fails half-way through a change. A holder that is about to change several
// members together declares it:
//
//   const StateGuard guard(state.lock);
//   auto change = guard.begin_change();  // from here the state may be half-changed
//   state.a = ...;
//   state.b = ...;                       // an exception before the end of `change`'s scope
//                                        // marks the lock poisoned
//
// If an exception leaves the scope of `change`, the lock is poisoned for good: every later
// StateGuard fails with the kit error PoisonedLock ("norva-sdk state lock poisoned") until the
// kit is opened again, and so does every probe (probe_sdk_state_lock, util.hpp), which reads the
// flag without waiting for the lock. A guard or change must be used by the thread that took it.
//
// Statistics. Every acquisition is counted in process-wide counters shared by every kit
// (lock_stats()). An acquisition that has to wait measures the wait with the monotonic clock and
// records it; a wait of 250 ms or more is reported as a warning line of the target
// "norva_sdk::state_lock" (norva-platform/src/log_line.hpp; at once the first time,
// afterwards only once contended acquisitions have together waited 5 s more) by a detached
// thread named "norva-lock-log", so a slow log never lengthens the hold.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string_view>

#include "norva-platform/src/env.hpp"
#include "norva-platform/src/mutex.hpp"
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
  // Writes one line (without its line break). May block.
  using LineWriter = std::function<void(std::string_view line)>;
  // Runs `work` on a new detached thread named "norva-lock-log"; false when no thread could be
  // started (the work is then not run).
  using ThreadStarter = std::function<bool(std::function<void()> work)>;

  LockContention();  // the warning line, and a real detached thread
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

// The lock of a kit's shared state, with its poisoned flag. Take it with a StateGuard.
class CAPABILITY("mutex") StateLock {
 public:
  StateLock(LockContention& contention, const platform::Env& clock) noexcept
      : contention_(&contention), clock_(&clock) {}
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

  // Takes the mutex; throws SdkError PoisonedLock (with the mutex released and no counter
  // changed) when the lock is poisoned. (The capability is the StateLock itself; the plain
  // mutex inside is how it is made, so their bodies are not analysed.)
  void lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS;
  void unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS;
  // Marks the lock poisoned for good.
  void poison() noexcept { poisoned_.store(true, std::memory_order_release); }
  bool poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }
  // Throws SdkError PoisonedLock when the lock is poisoned. Never waits for the lock.
  void throw_if_poisoned() const;

 private:
  Mutex mutex_;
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

// Holds a StateLock for its life. Throws SdkError PoisonedLock ("norva-sdk state lock
// poisoned") when an earlier holder failed mid-change.
class SCOPED_CAPABILITY StateGuard {
 public:
  explicit StateGuard(StateLock& lock) ACQUIRE(lock) : lock_(&lock) { lock_->lock(); }
  ~StateGuard() RELEASE() { lock_->unlock(); }
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;

  // Declares that the state may be half-changed until the returned object's scope ends.
  [[nodiscard]] StateChange begin_change() const noexcept { return StateChange(*lock_); }

 private:
  StateLock* lock_;
};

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
