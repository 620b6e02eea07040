// Rows read by key, held for one call: each key read from the file once, however often the
// call asks for it.
//
// A store whose single rows are read by key again and again in one call (settings, say) keeps a
// HeldReads<Row> beside its connection, and its reads of those rows go through it:
//
//   std::optional<Row> Store::read(std::string_view key) {
//     if (const std::optional<Row>* held = held_.find(key)) return *held;
//     std::optional<Row> row = ...;             // the statement, under the store's lock
//     held_.hold(key, row);
//     return row;
//   }
//
// and its writes of those rows call forget() once they are made. Nothing is held until a call
// makes a scope (hold(), on the thread that runs the call): while the scope lives, find() on that
// thread answers the rows the scope holds, and hold() adds to them; other threads are not
// served by it. A scope starts out holding the keys read through the scopes before it, read at
// once by the store's `prefetch` (in one transaction); a prefetch that fails holds nothing, so
// every read goes to the file and fails there as it would. forget() (from any thread) lets every
// scope go of what it holds, so that what a call writes through the store is what it reads back.
// Writes made meanwhile through other connections or processes are not seen while a scope
// lives: a call sees each row as it was when the call first read it, as a read transaction
// would.
//
// Ownership: a scope points at its HeldReads, which must outlive it. Threads: a scope is made and
// ends on one thread; find() and hold() answer for the calling thread's scope; forget() and the
// scopes' start and end may run on any threads at once. A second scope of the same HeldReads on
// a thread that holds one already holds nothing of its own: the outer one goes on serving.
// Errors: nothing here throws (but std::bad_alloc).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-platform/src/mutex.hpp"

namespace norva::sqlite {

template <class Row>
class HeldReads {
  struct State;

 public:
  // Each of `keys` with its row, none for a key that has no row.
  using Prefetch = std::function<std::vector<std::pair<std::string, std::optional<Row>>>(
      std::span<const std::string> keys)>;

  class Scope {
   public:
    ~Scope() {
      if (!serving_) return;
      innermost_ = outer_;
      remember(*state_, std::vector<std::string>(read_.begin(), read_.end()));
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    friend class HeldReads;
    Scope(State& state, const Prefetch& prefetch) : state_(&state) {
      if (scope_of(state) != nullptr) return;  // the outer scope goes on serving
      serving_ = true;
      outer_ = innermost_;
      innermost_ = this;
      generation_ = state.generation.load(std::memory_order_acquire);
      const std::vector<std::string> keys = recent_keys(state);
      if (keys.empty() || !prefetch) return;
      try {
        for (auto& [key, row] : prefetch(keys)) {
          read_.insert(key);
          rows_.insert_or_assign(std::move(key), std::move(row));
        }
      } catch (const std::exception&) {
        rows_.clear();  // each read goes to the file
      }
    }

    State* state_;
    bool serving_ = false;
    Scope* outer_ = nullptr;
    uint64_t generation_ = 0;
    std::map<std::string, std::optional<Row>, std::less<>> rows_;
    std::set<std::string, std::less<>> read_;  // every key held, also those let go since
  };

  HeldReads() : state_(std::make_unique<State>()) {}

  // A scope of these reads for the calling thread, until it is destroyed.
  std::unique_ptr<Scope> hold(const Prefetch& prefetch) {
    return std::unique_ptr<Scope>(new Scope(*state_, prefetch));
  }

  // The row the calling thread's scope holds for `key` (none: the key has no row); nullptr when
  // the thread holds no scope of these reads, or the scope has not read the key.
  const std::optional<Row>* find(std::string_view key) const {
    Scope* scope = current();
    if (scope == nullptr) return nullptr;
    const auto it = scope->rows_.find(key);
    return it == scope->rows_.end() ? nullptr : &it->second;
  }

  // Whether the calling thread holds a scope of these reads.
  bool holding() const { return scope() != nullptr; }

  // Holds `row` as read for `key` in the calling thread's scope (nothing without one).
  void hold(std::string_view key, std::optional<Row> row) {
    Scope* scope = current();
    if (scope == nullptr) return;
    scope->read_.emplace(key);
    scope->rows_.insert_or_assign(std::string(key), std::move(row));
  }

  // Every scope lets go of what it holds; called after a write of the rows.
  void forget() noexcept { state_->generation.fetch_add(1, std::memory_order_acq_rel); }

 private:
  // How many keys a scope reads at once at its start, at most.
  static constexpr size_t kRecentKeys = 64;

  struct State {
    std::atomic<uint64_t> generation{0};
    Mutex mutex;
    std::vector<std::string> recent GUARDED_BY(mutex);
  };

  // The calling thread's scope of the reads that keep `state`, if any.
  static Scope* scope_of(const State& state) {
    for (Scope* s = innermost_; s != nullptr; s = s->outer_) {
      if (s->state_ == &state) return s;
    }
    return nullptr;
  }
  Scope* scope() const { return scope_of(*state_); }

  // The same, once it has let go of what it held before the last forget().
  Scope* current() const {
    Scope* s = scope();
    if (s == nullptr) return nullptr;
    const uint64_t generation = state_->generation.load(std::memory_order_acquire);
    if (s->generation_ != generation) {
      s->rows_.clear();
      s->generation_ = generation;
    }
    return s;
  }

  static std::vector<std::string> recent_keys(State& state) {
    const MutexLock lock(state.mutex);
    return state.recent;
  }

  // The keys an ending scope read join those of the scopes before it (the ending scope's alone
  // once together they would be too many).
  static void remember(State& state, std::vector<std::string> keys) {
    const MutexLock lock(state.mutex);
    std::vector<std::string>& recent = state.recent;
    for (const std::string& key : keys) {
      bool known = false;
      for (const std::string& k : recent) known = known || k == key;
      if (!known) recent.push_back(key);
    }
    if (recent.size() > kRecentKeys) {
      if (keys.size() > kRecentKeys) keys.resize(kRecentKeys);
      recent = std::move(keys);
    }
  }

  static inline thread_local Scope* innermost_ = nullptr;
  std::unique_ptr<State> state_;
};

}  // namespace norva::sqlite
