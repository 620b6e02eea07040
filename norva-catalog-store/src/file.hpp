// The catalog file (`catalog.norvadb`, or the local recipe store `local.norvadb` beside it): its
// one connection, its lock, and the schema modules whose tables it holds.
//
// Schema modules. The file holds the tables of several subsystems: the catalog's own, the user
// assistants', the installed plugins' and the institution memory's. Each subsystem declares its
// tables as a CatalogSchemaModule, numbered migration steps kept in its own store code beside the
// statements that use them. The numbers are shared by the whole file: each is used once, and the
// steps of all modules run in the order of their numbers, which is the order in which the file's
// history (`norva_migrations`) records them. A new table of a subsystem is a new step of its own
// module, numbered after the file's last step.
//
// Opening (CatalogFile::open) brings the file to the current schema first, on a connection of
// its own (5000 ms busy timeout, foreign keys enforced) that is closed before the store's
// connection opens, so no store ever sees a half-migrated file: the base step
// "001_initial_catalog_schema" (the catalog's eight base tables, or the adoption of an earlier
// release's file that carries a legacy `schema_migrations` table with at least one row; a legacy
// table without rows is refused), then every module step not yet recorded, each recorded right
// after its statements, all in one write transaction. Any failure rolls the whole run back: the
// file is left exactly as it was. Then the working connection opens (5000 ms busy timeout,
// foreign keys enforced, WAL journal when the file allows it; a refused switch to WAL keeps the
// file's journal mode).
//
// Ownership and locking: a CatalogFile owns the working connection and the (plain) mutex that
// serialises its use. The file's owner (the catalog store, db.hpp) keeps it for its life; the
// stores of the modules borrow it and hold its lock once for each of their operations, either
// through mutex() and connection() (which REQUIRES the lock), or through a CatalogAccess, or
// inside a CatalogWrite: one write transaction that holds the lock from its start to its end and
// that the operations of several stores join, so that they land together.
//
// Threads: any thread may use a CatalogFile; its lock orders them. Migration runs touch nothing
// but their own connection; runs on the same file serialise on SQLite's locks.
//
// Errors: opening throws CatalogStoreError: the Migration kind around a CatalogMigrationError
// when the run failed, the Sqlite kind when the working connection cannot be opened or set up. A
// storage failure of a store's operation is CatalogStoreError's Sqlite kind ("storage error:
// {}") with the SqliteError as its cause. A module list whose step names are not numbered, or
// that uses a number twice, is refused with std::invalid_argument before the file is touched.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "norva-catalog-store/src/error.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/src/error.hpp"
#include "norva-sqlite/src/migrations.hpp"
#include "norva-sqlite/src/transaction.hpp"

namespace norva::platform {
class Env;
}

namespace norva::catalog {

// The tables of one subsystem in the catalog file, as its numbered migration steps.
struct CatalogSchemaModule {
  std::string_view owner;  // the subsystem whose tables these are
  // Each name starts with its three-digit number and an underscore ("011_memory"); ascending.
  std::span<const sqlite::MigrationStep> steps;
};

// What a migration run did; the values are the outcome byte kept with the store.
enum class CatalogMigrationOutcome : uint8_t {
  Unchanged = 0,      // every step was already recorded
  Migrated = 1,       // at least one step ran (a new file gives this)
  LegacyAdopted = 2,  // a legacy migrations table was accepted as the base and dropped
};

// Brings the file at `path` (created when missing; its folder must exist) to the schema of the
// base step and `modules`, stamping the steps it records with `env`'s time. Throws
// CatalogMigrationError; a failed run leaves the file exactly as it was.
CatalogMigrationOutcome migrate_catalog_file(const std::filesystem::path& path, platform::Env& env,
                                             std::span<const CatalogSchemaModule> modules);

// Runs `body`, turning a SQLite failure into the store's storage error (CatalogStoreError, Sqlite
// kind, with the SqliteError as cause).
template <class Body>
decltype(auto) catalog_storage(Body&& body) {
  return sqlite::rethrow_sqlite_as(
      [](const sqlite::SqliteError& error, std::exception_ptr cause) {
        return CatalogStoreError::sqlite(error, std::move(cause));
      },
      std::forward<Body>(body));
}

class CatalogFile {
 public:
  // Migrates the file at `path` for `modules`, then opens the working connection. `env` must
  // outlive the file.
  static CatalogFile open(const std::filesystem::path& path, platform::Env& env,
                          std::span<const CatalogSchemaModule> modules);

  CatalogFile(CatalogFile&&) noexcept;
  CatalogFile& operator=(CatalogFile&&) noexcept;
  ~CatalogFile();

  const std::filesystem::path& path() const noexcept { return path_; }
  CatalogMigrationOutcome migration_outcome() const noexcept { return outcome_; }
  // The clocks and sleeping of the kit that opened the file.
  platform::Env& env() const noexcept { return *env_; }

  // The lock of the working connection, held once for each operation of a store on the file.
  Mutex& mutex() RETURN_CAPABILITY(mutex_) { return mutex_; }
  // The working connection, to the holder of the lock.
  sqlite::Connection& connection() REQUIRES(mutex_) { return connection_; }

  // Runs `f(connection)` with the lock held; answers what `f` answers. For tests and benchmarks
  // that seed or inspect rows no store has a statement for; a store's statements take the lock
  // themselves. `f` must not call a store on this file.
  template <class F>
  decltype(auto) with_connection(F&& f) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    return std::forward<F>(f)(connection_);
  }

 private:
  CatalogFile(std::filesystem::path path, sqlite::Connection connection,
              CatalogMigrationOutcome outcome, platform::Env& env);

  std::filesystem::path path_;
  Mutex mutex_;
  sqlite::Connection connection_ GUARDED_BY(mutex_);
  CatalogMigrationOutcome outcome_;
  platform::Env* env_;
};

// One write transaction ("BEGIN IMMEDIATE") on the file, holding the file's lock from its making
// to its end: stores made on it (CatalogAccess) run their operations inside it, each a savepoint
// of it, so that what several stores change lands together. commit() makes it durable; leaving
// the scope without it rolls everything back. Throws CatalogStoreError (Sqlite kind) when the
// transaction cannot begin or commit; the lock is released either way. One thread only; the
// stores made on it must not outlive it.
class SCOPED_CAPABILITY CatalogWrite {
 public:
  explicit CatalogWrite(CatalogFile& file) ACQUIRE(file.mutex());
  ~CatalogWrite() RELEASE();
  CatalogWrite(const CatalogWrite&) = delete;
  CatalogWrite& operator=(const CatalogWrite&) = delete;

  void commit();

  CatalogFile& file() const noexcept { return *file_; }
  // The file's connection inside the transaction.
  sqlite::Connection& connection() const noexcept { return *connection_; }

 private:
  CatalogFile* file_;
  sqlite::Connection* connection_;
  std::optional<sqlite::WriteTransaction> transaction_;
};

// How the store of a module reaches the file for one operation: on its own (each run() holds the
// file's lock for its length) or inside a CatalogWrite that the caller holds. A small value that
// borrows the file or the write; any thread, as the file (one thread, with a write).
class CatalogAccess {
 public:
  explicit CatalogAccess(CatalogFile& file) noexcept : file_(&file) {}
  explicit CatalogAccess(CatalogWrite& write) noexcept
      : file_(&write.file()), write_(&write.connection()) {}

  platform::Env& env() const noexcept { return file_->env(); }

  // Runs `body(connection)` under the file's lock (or in the caller's write); a SQLite failure
  // becomes the storage error. Answers what `body` answers. `body` must not use another store on
  // the file except through the same write.
  template <class Body>
  decltype(auto) run(Body&& body) const {
    if (write_ != nullptr) {
      return catalog_storage([&]() -> decltype(auto) { return body(*write_); });
    }
    const MutexLock lock(file_->mutex());
    sqlite::Connection& db = file_->connection();
    return catalog_storage([&]() -> decltype(auto) { return body(db); });
  }

  // Runs `body(joined)`, where every operation made on `joined` runs in one write transaction
  // (a savepoint of the caller's write, when this access is joined to one): committed together
  // when `body` returns, rolled back when it throws. Answers what `body` answers.
  template <class Body>
  decltype(auto) write_together(Body&& body) const {
    if (write_ != nullptr) {
      std::optional<sqlite::WriteTransaction> savepoint;
      catalog_storage([&] { savepoint.emplace(*write_); });
      return finish(savepoint, [&]() -> decltype(auto) { return body(*this); });
    }
    CatalogWrite write(*file_);
    const CatalogAccess joined(write);
    return finish(write, [&]() -> decltype(auto) { return body(joined); });
  }

 private:
  // Runs `body`, then commits `scope` (a CatalogWrite, or an optional savepoint).
  template <class Scope, class Body>
  static decltype(auto) finish(Scope& scope, Body&& body) {
    auto commit = [&scope] {
      if constexpr (requires { scope.commit(); }) {
        scope.commit();
      } else {
        catalog_storage([&] { scope->commit(); });
      }
    };
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      commit();
    } else {
      decltype(auto) result = body();
      commit();
      return result;
    }
  }

  CatalogFile* file_;
  sqlite::Connection* write_ = nullptr;  // the connection of the caller's write, when joined
};

// ---- column readers shared by the stores of the file ----

// Fails with a SQLite mismatch error ("invalid UTF-8 text in column {}") unless `text` is valid
// UTF-8.
void check_column_utf8(int index, std::string_view text);
// A text column; text that is not valid UTF-8 fails with a SQLite mismatch error ("invalid UTF-8
// text in column {}").
std::string checked_text(const sqlite::Statement& row, int index);
std::optional<std::string> checked_optional_text(const sqlite::Statement& row, int index);

}  // namespace norva::catalog
