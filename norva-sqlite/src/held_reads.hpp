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
// its start by the store's `fetch` in one read transaction, which also answers the file's data
// version there (PRAGMA data_version); when that version is the one the last scope started at,
// and nothing was written through the store since, the file holds what that scope read, and its
// rows are taken without reading them again. A fetch that fails holds nothing, so every read goes
// to the file and fails there as it would. forget() (from any thread) lets every scope go of
// what it holds, so that what a call writes through the store is what it reads back. Writes made
// through other connections or processes while a scope lives are not seen by it: a call sees
// each row as it was when the call first read it, as a read transaction would.
//
// Ownership: a scope points at the state of its HeldReads, which must outlive it. Threads: a
// scope is made and ends on one thread; find() and hold() answer for the calling thread's scope;
// forget() and the scopes' start and end may run on any threads at once. A second scope of the
// same HeldReads on a thread that holds one already holds nothing of its own: the outer one goes
// on serving. Errors: nothing here throws (but std::bad_alloc).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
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
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/src/transaction.hpp"

namespace norva::sqlite {

template <class Row>
class HeldReads {
  struct State;

 public:
  // Each key with its row, none for a key that has no row.
  using Rows = std::vector<std::pair<std::string, std::optional<Row>>>;
  // What a fetch found: the file's data version, and the rows of the keys asked for, unless the
  // version is the one it was handed (then the file still holds the rows read at that version).
  struct Fetched {
    uint64_t version = 0;
    std::optional<Rows> rows;
  };
  using Fetch =
      std::function<Fetched(std::span<const std::string> keys, std::optional<uint64_t> known)>;

  class Scope {
   public:
    ~Scope() {
      if (!serving_) return;
      innermost = outer_;
      keep(*state_, *this);
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    friend class HeldReads;
    Scope(State& state, const Fetch& fetch) : state_(&state) {
      if (scope_of(state) != nullptr) return;  // the outer scope goes on serving
      serving_ = true;
      outer_ = innermost;
      innermost = this;
      start(state, *this, fetch);
    }

    State* state_;
    bool serving_ = false;
    Scope* outer_ = nullptr;
    uint64_t generation_ = 0;          // the writes through the store this scope has seen
    std::optional<uint64_t> version_;  // the file's data version when it started
    bool forgot_ = false;              // a write let go of what it held
    std::map<std::string, std::optional<Row>, std::less<>> rows_;
    std::set<std::string, std::less<>> read_;  // every key held, also those let go since
  };

  HeldReads() : state_(std::make_unique<State>()) {}

  // A scope of these reads for the calling thread, until it is destroyed.
  std::unique_ptr<Scope> hold(const Fetch& fetch) {
    return std::unique_ptr<Scope>(new Scope(*state_, fetch));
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
  bool holding() const { return scope_of(*state_) != nullptr; }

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
    // What the last scope that saw no write read, at which data version and store writes.
    Rows last_rows GUARDED_BY(mutex);
    std::optional<uint64_t> last_version GUARDED_BY(mutex);
    uint64_t last_generation GUARDED_BY(mutex) = 0;
  };

  // The calling thread's scope of the reads that keep `state`, if any.
  static Scope* scope_of(const State& state) {
    for (Scope* s = innermost; s != nullptr; s = s->outer_) {
      if (s->state_ == &state) return s;
    }
    return nullptr;
  }

  // The calling thread's scope, once it has let go of what it held before the last forget().
  Scope* current() const {
    Scope* s = scope_of(*state_);
    if (s == nullptr) return nullptr;
    const uint64_t generation = state_->generation.load(std::memory_order_acquire);
    if (s->generation_ != generation) {
      s->rows_.clear();
      s->generation_ = generation;
      s->forgot_ = true;
    }
    return s;
  }

  // A starting scope's rows: the last scope's, when the file and the store have not changed
  // since it started; else the recent keys, read afresh.
  static void start(State& state, Scope& scope, const Fetch& fetch) {
    scope.generation_ = state.generation.load(std::memory_order_acquire);
    std::vector<std::string> keys;
    std::optional<uint64_t> known;
    {
      const MutexLock lock(state.mutex);
      keys = state.recent;
      if (state.last_generation == scope.generation_) known = state.last_version;
    }
    if (keys.empty() || !fetch) return;
    Fetched fetched;
    try {
      fetched = fetch(keys, known);
    } catch (const std::exception&) {
      return;  // each read goes to the file
    }
    scope.version_ = fetched.version;
    if (!fetched.rows) {
      const MutexLock lock(state.mutex);
      // Another scope may have replaced them meanwhile, at a later version: then read afresh.
      if (state.last_version == fetched.version && state.last_generation == scope.generation_) {
        for (const auto& [key, row] : state.last_rows) {
          scope.read_.insert(key);
          scope.rows_.insert_or_assign(key, row);
        }
        return;
      }
    }
    if (!fetched.rows) {
      try {
        fetched = fetch(keys, std::nullopt);
      } catch (const std::exception&) {
        scope.version_.reset();
        return;
      }
      scope.version_ = fetched.version;
    }
    if (!fetched.rows) return;
    for (auto& [key, row] : *fetched.rows) {
      scope.read_.insert(key);
      scope.rows_.insert_or_assign(std::move(key), std::move(row));
    }
  }

  // An ending scope's keys join those of the scopes before it (the ending scope's alone once
  // together they would be too many); its rows are kept for the next scope when no write let
  // go of any of them.
  static void keep(State& state, Scope& scope) {
    const uint64_t generation = state.generation.load(std::memory_order_acquire);
    const MutexLock lock(state.mutex);
    std::vector<std::string>& recent = state.recent;
    for (const std::string& key : scope.read_) {
      bool known = false;
      for (const std::string& k : recent) known = known || k == key;
      if (!known) recent.push_back(key);
    }
    if (recent.size() > kRecentKeys) {
      recent.assign(scope.read_.begin(), scope.read_.end());
      if (recent.size() > kRecentKeys) recent.resize(kRecentKeys);
    }
    if (scope.forgot_ || !scope.version_ || generation != scope.generation_) {
      state.last_version.reset();
      return;
    }
    state.last_rows.clear();
    for (auto& [key, row] : scope.rows_) state.last_rows.emplace_back(key, std::move(row));
    state.last_version = scope.version_;
    state.last_generation = scope.generation_;
  }

  static inline thread_local Scope* innermost = nullptr;
  std::unique_ptr<State> state_;
};

// A store's fetch over its connection `db`, whose rows `read(db, key)` reads one by one (an
// std::optional<Row>): in one read transaction, the file's data version and, unless it is
// `known`, the row of every key. Throws what the reads throw (SqliteError).
template <class Row, class Read>
typename HeldReads<Row>::Fetched fetch_held_rows(Connection& db, std::span<const std::string> keys,
                                                 std::optional<uint64_t> known, Read&& read) {
  typename HeldReads<Row>::Fetched fetched;
  ReadTransaction transaction(db);
  fetched.version = db.data_version();
  if (known != fetched.version) {
    fetched.rows.emplace();
    for (const std::string& key : keys) fetched.rows->emplace_back(key, read(db, key));
  }
  transaction.commit();
  return fetched;
}

}  // namespace norva::sqlite
