// The context store `context.norvadb`: context sources (reference tables and stored reference
// files), their rows, and the saved versions that make a replacement undoable.
//
// The schema is built by six named migrations, "001_initial_context_schema" to
// "006_source_import_steps", applied in one write transaction on a connection of the
// runner's own that is closed before the runner returns; a failed run leaves the file exactly
// as it was. A migration is recognised by its recorded name alone: its ALTER TABLE statements
// fail on a column that already exists, and the whole run with them.
//
// Ownership: a ContextStore owns its file path and one read-write connection (WAL journal,
// 5000 ms busy timeout, foreign keys on), opened after the migrations ran. The kit keeps it for
// its life.
//
// Threads: any thread may call with_connection; the store's (plain) mutex serialises the use of
// its connection. The context service's statements, when they come, are methods of this store
// run under that mutex, as the catalog store's are.
//
// Errors: ContextStoreError; opening fails with the Migration kind when the migration run
// failed and with the Sqlite kind when the store's connection cannot be opened or set up.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "norva-context/src/error.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/src/migrations.hpp"

namespace norva::context {

// Brings the file at `path` (created when missing; its folder must exist) to the current
// schema. Answers whether any migration ran. Throws ContextMigrationError.
bool migrate_context_db(const std::filesystem::path& path);

// The six migrations, in the order they run.
std::span<const sqlite::MigrationStep> context_migration_steps();

// migrate_context_db with another list of migrations (tests inject failing steps here).
bool migrate_context_db(const std::filesystem::path& path,
                        std::span<const sqlite::MigrationStep> steps);

class ContextStore {
 public:
  // Migrates the file at `path`, then opens the store's connection.
  static ContextStore open(const std::filesystem::path& path);

  ContextStore(ContextStore&&) noexcept;
  ContextStore& operator=(ContextStore&&) noexcept;
  ~ContextStore();

  const std::filesystem::path& path() const noexcept { return path_; }

  // The recipe role of every source, in name order (none for a source without one).
  std::vector<std::optional<std::string>> select_source_roles() EXCLUDES(mutex_);
  // Runs `f(connection)` with the store's mutex held (one caller at a time); answers what `f`
  // answers. `f` must not call back into the store.
  template <class F>
  decltype(auto) with_connection(F&& f) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    return std::forward<F>(f)(connection_);
  }

 private:
  ContextStore(std::filesystem::path path, sqlite::Connection connection);

  std::filesystem::path path_;
  Mutex mutex_;
  sqlite::Connection connection_ GUARDED_BY(mutex_);
};

inline ContextStore open_context_store(const std::filesystem::path& path) {
  return ContextStore::open(path);
}

}  // namespace norva::context
