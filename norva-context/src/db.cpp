/*
 * Opens the context database and carries out the store's plain reads and the view rebuild. Opening
 * runs the migrations on a connection of their own, then sets up the lasting connection and
 * reconciles the views before the store is handed out. After that, an operation takes the mutex,
 * borrows the connection and runs its SQL inside detail::storage; the SQL itself lies mostly in
 * the detail functions. The mutex is not recursive, so code that holds it must not call another
 * locking method.
 */
#include "norva-context/src/db.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "norva-context/src/fold.hpp"
#include "norva-context/src/store_ops.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-sqlite/src/transaction.hpp"

namespace norva::context {

namespace {

// Steps are known by name, so renaming one that has run would run it again and fail on its ADD
// COLUMN; a schema change belongs in a new step at the end. The added columns allow NULL, which
// keeps existing rows valid. The role index covers only sources with a role, so many may have
// none. These tables declare no foreign keys, so deleting a source does not by itself delete its
// rows or versions.
std::vector<sqlite::MigrationStep> make_steps() {
  return {
      {"001_initial_context_schema",
       {"CREATE TABLE IF NOT EXISTS context_sources (id TEXT NOT NULL PRIMARY KEY,name TEXT NOT "
        "NULL UNIQUE,description TEXT DEFAULT '',type TEXT NOT NULL,file_name TEXT NOT "
        "NULL,key_columns TEXT NOT NULL,column_names TEXT NOT NULL,column_map TEXT DEFAULT "
        "'{}',row_count INTEGER NOT NULL DEFAULT 0,file_hash TEXT,imported_at TEXT NOT "
        "NULL,updated_at TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS context_data (id TEXT NOT NULL PRIMARY KEY,source_id TEXT "
        "NOT NULL,key_value TEXT NOT NULL,data TEXT NOT NULL)",
        std::string(detail::kCreateLookupIndex)},
       {}},
      {"002_blob_content",
       {"ALTER TABLE context_sources ADD COLUMN content BLOB",
        "ALTER TABLE context_sources ADD COLUMN content_type TEXT"},
       {}},
      {"003_source_role",
       {"ALTER TABLE context_sources ADD COLUMN role TEXT",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_context_sources_role ON context_sources(role) "
        "WHERE role IS NOT NULL"},
       {}},
      {"004_source_sheet_and_header",
       {"ALTER TABLE context_sources ADD COLUMN sheet_name TEXT",
        "ALTER TABLE context_sources ADD COLUMN header_row INTEGER"},
       {}},
      {"005_source_history",
       {"CREATE TABLE IF NOT EXISTS context_source_versions (id TEXT NOT NULL PRIMARY "
        "KEY,source_id TEXT NOT NULL,stack TEXT NOT NULL,seq INTEGER NOT NULL,fields TEXT NOT "
        "NULL,content BLOB,created_at TEXT NOT NULL)",
        "CREATE INDEX IF NOT EXISTS idx_context_source_versions ON "
        "context_source_versions(source_id, stack, seq)",
        "CREATE TABLE IF NOT EXISTS context_version_rows (version_id TEXT NOT NULL,ord INTEGER "
        "NOT NULL,row_id TEXT NOT NULL,key_value TEXT NOT NULL,data TEXT NOT NULL)",
        "CREATE INDEX IF NOT EXISTS idx_context_version_rows ON context_version_rows(version_id, "
        "ord)"},
       {}},
      {"006_source_import_steps", {"ALTER TABLE context_sources ADD COLUMN import_steps TEXT"}, {}},
  };
}

}  // namespace

// Built on the first call and never destroyed, so the span stays valid for the life of the
// process.
std::span<const sqlite::MigrationStep> context_migration_steps() {
  static const norva::NoDestructor<std::vector<sqlite::MigrationStep>> steps(make_steps());
  return *steps;
}

bool migrate_context_db(const std::filesystem::path& path, platform::Env& env) {
  return migrate_context_db(path, env, context_migration_steps());
}

// The connection is local, so it closes on return and on a throw alike. A new file runs all six
// standard steps and answers true; a second call finds nothing to apply and answers false.
bool migrate_context_db(const std::filesystem::path& path, platform::Env& env,
                        std::span<const sqlite::MigrationStep> steps) {
  try {
    sqlite::Connection connection = sqlite::Connection::open(path.string());
    return !sqlite::apply_migrations(connection, steps, env).empty();
  } catch (const sqlite::SqliteError& error) {
    // The original exception travels along as the cause; std::current_exception gives it only
    // while the handler is running. Exceptions other than SqliteError pass through unchanged.
    throw ContextMigrationError(error, std::current_exception());
  }
}

// Only the address of `env` is kept, so it must outlive the store.
ContextStore::ContextStore(std::filesystem::path path, sqlite::Connection connection,
                           platform::Env& env)
    : path_(std::move(path)), env_(&env), connection_(std::move(connection)) {}

// A move goes member by member and does not lock the stores around it, so no other thread may be
// using either one meanwhile.
ContextStore::ContextStore(ContextStore&&) noexcept = default;
ContextStore& ContextStore::operator=(ContextStore&&) noexcept = default;
ContextStore::~ContextStore() = default;

ContextStore ContextStore::open(const std::filesystem::path& path, platform::Env& env) {
  try {
    // This must come first, because the view rebuild below reads tables and columns that the
    // migrations create. It has its own handler so that its failure gets the Migration kind.
    migrate_context_db(path, env);
  } catch (const ContextMigrationError& error) {
    throw ContextStoreError::migration(error, std::current_exception());
  }
  return detail::storage([&] {
    // Foreign keys, cache size and journal limit are settings of a connection, not of the file, so
    // they are made at each open. A negative cache_size counts KiB: -65536 is 64 MiB.
    sqlite::Connection connection = sqlite::Connection::open(path.string());
    // SQLite cannot switch to or from WAL inside a transaction, so this runs before any is begun.
    connection.set_journal_mode("WAL", env);
    // An import of 100,000 rows touches some 50 MB of table and index pages in one transaction.
    // The write-ahead log of a larger one is cut back after its commit (detail::release_wal),
    // or else by the next commit to 64 MiB.
    connection.execute_batch(fmt::format(
        "PRAGMA foreign_keys = ON; PRAGMA cache_size = -65536; PRAGMA journal_size_limit = {};",
        detail::kWalKeepBytes));
    // An SQL function exists only on the connection that registers it; another connection to the
    // same file needs its own registration.
    register_unicode_lower(connection);
    // The views follow the sources; each statement of the rebuild commits by itself here.
    detail::sync_views(connection);
    return ContextStore(path, std::move(connection), env);
  });
}

std::vector<std::pair<std::string, std::optional<std::string>>>
ContextStore::select_source_roles() {
  // with_connection takes the mutex itself; locking here as well would deadlock.
  return with_connection([](sqlite::Connection& db) {
    return detail::storage([&] {
      return db.query_rows(
          "SELECT name, role FROM context_sources ORDER BY name",
          [](const sqlite::Statement& s) { return std::pair(s.text(0), s.optional_text(1)); });
    });
  });
}

// The lock comes before db(), which requires the mutex, and is released only once the result has
// been built. The reads below follow the same pattern.
std::vector<SourceRecord> ContextStore::select_sources() {
  const MutexLock lock(mutex_);
  sqlite::Connection& c = db();
  return detail::storage([&] { return detail::select_sources(c); });
}

std::optional<SourceRecord> ContextStore::get_source(std::string_view id) {
  const MutexLock lock(mutex_);
  sqlite::Connection& c = db();
  return detail::storage([&] { return detail::get_source(c, id); });
}

std::optional<SourceRecord> ContextStore::get_source_by_name(std::string_view name) {
  const MutexLock lock(mutex_);
  sqlite::Connection& c = db();
  return detail::storage([&] { return detail::get_source_by_name(c, name); });
}

std::optional<StoredContent> ContextStore::read_source_blob(std::string_view id) {
  const MutexLock lock(mutex_);
  sqlite::Connection& c = db();
  return detail::storage([&] { return detail::read_source_blob(c, id); });
}

std::optional<RowRecord> ContextStore::get_row(std::string_view id) {
  const MutexLock lock(mutex_);
  sqlite::Connection& c = db();
  return detail::storage([&] { return detail::get_row(c, id); });
}

std::vector<RowRecord> ContextStore::rows_for_source(std::string_view source_id) {
  const MutexLock lock(mutex_);
  sqlite::Connection& c = db();
  return detail::storage([&] { return detail::rows_for_source(c, source_id); });
}

// The key must be given as the whole joined text: with key columns a and b, the row
// {"a":"x","b":2} is found under "x|2", not under "x".
std::vector<RowRecord> ContextStore::rows_by_key(std::string_view source_id,
                                                 std::string_view key_value) {
  const MutexLock lock(mutex_);
  sqlite::Connection& c = db();
  return detail::storage([&] { return detail::rows_by_key(c, source_id, key_value); });
}

int64_t ContextStore::row_count(std::string_view source_id) {
  const MutexLock lock(mutex_);
  sqlite::Connection& c = db();
  return detail::storage([&] { return detail::count_rows(c, source_id); });
}

// Here the rebuild is one transaction, unlike in open, so a failure halfway leaves the earlier
// views in place. detail::sync_views leaves the transaction to its caller.
std::vector<SourceView> ContextStore::sync_views() {
  const MutexLock lock(mutex_);
  sqlite::Connection& c = db();
  return detail::storage([&] {
    sqlite::WriteTransaction tx(c);
    std::vector<SourceView> plan = detail::sync_views(c);
    // The plan is answered only after the commit succeeds; leaving the scope before it rolls the
    // rebuild back.
    tx.commit();
    return plan;
  });
}

}  // namespace norva::context
