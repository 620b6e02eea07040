// The inside of a NotebookDb, shared by the source files that implement its operations. Not
// for callers of the store.
#pragma once

#include <atomic>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

#include "norva-notebook-file/src/db.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/src/transaction.hpp"

namespace norva::notebook_file {

struct NotebookDb::Impl {
  std::filesystem::path path;
  // Serialises the handle's callers. Not recursive: an operation that runs others inside its
  // own lock does so through a scope (NotebookDb::run's second argument), never by locking
  // again.
  Mutex mutex;
  sqlite::Connection connection GUARDED_BY(mutex);
  // Set by the open, before the handle is shared; read-only after.
  MigrationOutcome outcome = MigrationOutcome::Unchanged;
  // Raised by the connection's commit hook; the hook holds this object's address, which stays
  // put because the Impl never moves.
  std::atomic<uint64_t> commits{0};
  // The thread that holds `mutex` (a default id when none does), so that a call through the
  // handle from inside its own write scope fails instead of waiting on itself forever. Written
  // only with `mutex` held, read without it.
  std::atomic<std::thread::id> holder{};

  // The connection, to the holder of the lock: an operation takes it once, under its lock, and
  // hands it to the statements it runs.
  sqlite::Connection& locked_connection() REQUIRES(mutex) { return connection; }
  // The connection, to a scope: the operation that made the scope holds the lock for the
  // scope's whole life, which the analysis cannot follow into the scope's calls.
  sqlite::Connection& scope_connection() NO_THREAD_SAFETY_ANALYSIS { return connection; }
};

// Runs `body(connection)` or `body(connection, scope)` with the handle's mutex held (taken
// here, unless this handle is a scope whose lock is already held) and a SqliteError turned into
// the Sqlite kind. `scope` is a view of this handle inside the same lock: the operations that
// an operation runs inside its own are called on it.
template <class Body>
decltype(auto) NotebookDb::run(Body&& body) {
  const auto call = [&](sqlite::Connection& connection) -> decltype(auto) {
    return detail::notebook_storage([&]() -> decltype(auto) {
      if constexpr (std::is_invocable_v<Body&, sqlite::Connection&, NotebookDb&>) {
        NotebookDb scope(impl_, ScopeOfLockHeld{});
        return body(connection, scope);
      } else {
        return body(connection);
      }
    });
  };
  if (lock_held_) return call(impl_->scope_connection());
  if (impl_->holder.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    throw std::logic_error(
        "notebook file handle called from inside its own write scope; call the scope instead");
  }
  const MutexLock lock(impl_->mutex);
  impl_->holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
  struct Release {
    Impl* impl;
    ~Release() { impl->holder.store(std::thread::id{}, std::memory_order_relaxed); }
  } release{impl_};
  return call(impl_->locked_connection());
}

}  // namespace norva::notebook_file
