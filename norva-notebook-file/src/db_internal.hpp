// The inside of a NotebookDb, shared by the source files that implement its operations. Not
// for callers of the store.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>

#include "norva-notebook-file/src/db.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/src/transaction.hpp"

namespace norva::notebook_file {

struct NotebookDb::Impl {
  std::filesystem::path path;
  sqlite::Connection connection;
  MigrationOutcome outcome = MigrationOutcome::Unchanged;
  // Raised by the connection's commit hook; the hook holds this object's address, which stays
  // put because the Impl never moves.
  std::atomic<uint64_t> commits{0};
  std::recursive_mutex mutex;
};

template <class Body>
decltype(auto) NotebookDb::run(Body&& body) {
  std::lock_guard lock(impl_->mutex);
  return detail::notebook_storage([&]() -> decltype(auto) { return body(impl_->connection); });
}

}  // namespace norva::notebook_file
