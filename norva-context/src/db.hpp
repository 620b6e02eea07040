// The context store `context.norvadb` holds context sources (reference tables, and reference
// files kept as they came), the rows of each, earlier versions kept so that replacing a source
// can be undone, and an SQL view for every table source.
//
// The schema is built by six named migrations, "001_initial_context_schema" to
// "006_source_import_steps", applied in one write transaction on a connection of the
// runner's own that is closed before the runner returns; a failed run leaves the file exactly
// as it was. A migration is recognised by its recorded name alone: its ALTER TABLE statements
// fail on a column that already exists, and the whole run with them. Opening then sets up the
// store's connection and reconciles the source views with the sources.
//
// Sources and rows. Key columns, column names, column map and import steps of a source, like the
// data of a row, are stored as the JSON text they arrived as. Rows are listed in insertion order; a
// changing operation runs in one write transaction ("BEGIN IMMEDIATE") and rolls back whole on
// failure, view rebuild included. Every change that makes a source's saved versions stale
// (appending, changing or deleting rows, deleting the source, changing its key columns, column map,
// sheet name or header row) drops them; a whole replacement saves the state it overwrites first (at
// most three versions a source), and undo and redo move between the versions.
//
// Ownership: a ContextStore owns its file path and one read-write connection (WAL journal,
// 5000 ms busy timeout, foreign keys on, a page cache of up to 64 MiB so that the write of a
// large import keeps its index pages in memory, the function `unicode_lower`), opened after
// the migrations ran. The kit keeps it for its life. A write that leaves the write-ahead log
// past 64 MiB cuts it back once it has committed, unless another connection is in it.
//
// Threads: any thread may call; the store's (plain) mutex serialises the use of its connection,
// one operation at a time. Read-only queries over the views use connections of their own
// (query.hpp).
//
// Errors: ContextStoreError; opening fails with the Migration kind when the migration run
// failed and with the Sqlite kind when the store's connection cannot be opened or set up or the
// views cannot be rebuilt. An id that names nothing is no error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "norva-context/src/error.hpp"
#include "norva-context/src/records.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/src/migrations.hpp"

namespace norva::context {

// Brings the file at `path` (created when missing; its folder must exist) to the current
// schema, stamping the steps it records with `env`'s time. Answers whether any migration ran.
// Throws ContextMigrationError.
bool migrate_context_db(const std::filesystem::path& path, platform::Env& env);

// The six migrations, in the order they run.
std::span<const sqlite::MigrationStep> context_migration_steps();

// migrate_context_db with another list of migrations (tests inject failing steps here).
bool migrate_context_db(const std::filesystem::path& path, platform::Env& env,
                        std::span<const sqlite::MigrationStep> steps);

// Whether a new source is checked against taking another source's view.
enum class ViewGuard : uint8_t { None, RefuseTakeover };

class ContextStore {
 public:
  // Migrates the file at `path`, then opens the store's connection.
  static ContextStore open(const std::filesystem::path& path, platform::Env& env);

  ContextStore(ContextStore&&) noexcept;
  ContextStore& operator=(ContextStore&&) noexcept;
  ~ContextStore();

  const std::filesystem::path& path() const noexcept { return path_; }

  // The name and recipe role of every source, in name order (no role for a source without one).
  std::vector<std::pair<std::string, std::optional<std::string>>> select_source_roles()
      EXCLUDES(mutex_);
  // Runs `f(connection)` with the store's mutex held (one caller at a time); answers what `f`
  // answers. `f` must not call back into the store.
  template <class F>
  decltype(auto) with_connection(F&& f) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    return std::forward<F>(f)(connection_);
  }

  // ---- reads -----------------------------------------------------------------------------------

  // Every source, in name order (byte order).
  std::vector<SourceRecord> select_sources() EXCLUDES(mutex_);
  std::optional<SourceRecord> get_source(std::string_view id) EXCLUDES(mutex_);
  // The source of exactly that name (letter case counts).
  std::optional<SourceRecord> get_source_by_name(std::string_view name) EXCLUDES(mutex_);
  // The stored content and its type; none when no source has the id or it stores none.
  std::optional<StoredContent> read_source_blob(std::string_view id) EXCLUDES(mutex_);
  std::optional<RowRecord> get_row(std::string_view id) EXCLUDES(mutex_);
  std::vector<RowRecord> rows_for_source(std::string_view source_id) EXCLUDES(mutex_);
  // The rows whose key value is exactly `key_value`.
  std::vector<RowRecord> rows_by_key(std::string_view source_id, std::string_view key_value)
      EXCLUDES(mutex_);
  int64_t row_count(std::string_view source_id) EXCLUDES(mutex_);
  // A limit above 0 pages; a limit of 0 or less answers every row after the offset (a negative
  // offset counts as 0). The total is the source's full count.
  RowRecordPage rows_page(std::string_view source_id, int64_t limit, int64_t offset)
      EXCLUDES(mutex_);
  // The rows whose data, lower-cased (full Unicode), is LIKE "%" + the lower-cased query + "%"
  // ("%" and "_" in the query are wild cards), paged as rows_page; the total counts the matches.
  RowRecordPage search_rows(std::string_view source_id, std::string_view query, int64_t limit,
                            int64_t offset) EXCLUDES(mutex_);
  // The depths of the source's two version stacks (0 and 0 for an unknown id).
  HistoryStacks history_depths(std::string_view source_id) EXCLUDES(mutex_);

  // ---- sources -----------------------------------------------------------------------------

  // Fails with RoleTaken when a source other than `except` holds the trimmed role.
  void ensure_role_free(std::string_view role, std::optional<std::string_view> except)
      EXCLUDES(mutex_);
  // Checks the role, inserts the source with its content, and rebuilds the views, in one
  // transaction. Answers the record as inserted (column map "{}" when it had none). A taken
  // name fails with the unique-constraint error on context_sources.name.
  SourceRecord insert_source(SourceRecord record, std::optional<std::vector<uint8_t>> content,
                             std::optional<std::string> content_type) EXCLUDES(mutex_);
  // Checks the role (and with ViewGuard::RefuseTakeover that the new source takes no other
  // source's view: ViewTakeover, views.hpp), then writes the source, its import steps and its
  // rows, recounts and rebuilds the views in one transaction; answers the source read back.
  SourceRecord create_source_with_rows(const SourceRecord& record,
                                       std::span<const PreparedRow> rows,
                                       std::optional<std::string> import_steps,
                                       ViewGuard guard = ViewGuard::None) EXCLUDES(mutex_);
  // The same with the rows taken from `rows` while the transaction is open, so that they are
  // never all held at once; a feed that throws leaves nothing written. `expected_rows` is how
  // many rows the feed brings (the row ids are drawn for them; a feed may bring more or fewer).
  SourceRecord create_source_with_rows(const SourceRecord& record, const PreparedRowFeed& rows,
                                       uint64_t expected_rows,
                                       std::optional<std::string> import_steps,
                                       ViewGuard guard = ViewGuard::None) EXCLUDES(mutex_);
  // Applies the update (role checked first, the source itself left out) and rebuilds the views;
  // a change to key columns, column map, sheet name or header row clears the history. None if
  // the id matches no source.
  std::optional<SourceRecord> update_source(std::string_view id, const SourceRecordUpdate& update)
      EXCLUDES(mutex_);
  // Deletes the source, its rows and its history and rebuilds the views; an unknown id changes
  // nothing.
  void remove_source(std::string_view id) EXCLUDES(mutex_);

  // ---- rows --------------------------------------------------------------------------------

  // Appends the rows after the existing ones, drops the history, recounts and sets the update
  // time. False (nothing written) when no source has the id.
  bool append_rows(std::string_view source_id, std::span<const PreparedRow> rows,
                   std::string_view now) EXCLUDES(mutex_);
  // Deletes every row of the source and its history, sets its row count to 0 and its update
  // time; answers the number of rows deleted (0 for an unknown id).
  int64_t delete_source_rows(std::string_view source_id, std::string_view now) EXCLUDES(mutex_);
  // Deletes the row, drops its source's history, recounts the source and sets its update time,
  // in one transaction. An unknown id changes nothing.
  void delete_row(std::string_view id, std::string_view now) EXCLUDES(mutex_);
  // Sets the row's key value and data as given and drops its source's history. None when no
  // row has the id.
  std::optional<RowRecord> update_row(std::string_view id, std::string_view key_value,
                                      std::string_view data) EXCLUDES(mutex_);

  // ---- history -----------------------------------------------------------------------------

  // Replaces the source's rows and file fields, first saving what it overwrites on the undo
  // stack (the redo stack emptied, at most three versions kept). A replacement that changes
  // nothing writes nothing but a new description. None when no source has the id.
  std::optional<SourceRecord> replace_source(std::string_view id,
                                             const SourceReplacement& replacement) EXCLUDES(mutex_);
  // replace_source for a table source, in one transaction with the read of the source it
  // replaces: `make` builds the replacement from the source as stored (its key columns, say). A
  // reference file is refused with Query `blob_refusal`. None when no source has the id. What
  // `make` throws passes unchanged, and nothing is written.
  std::optional<SourceRecord> replace_table_source(
      std::string_view id, std::string_view blob_refusal,
      const std::function<SourceReplacement(const SourceRecord&)>& make) EXCLUDES(mutex_);
  // Stores a reference file under `fresh.name` in one transaction: the reference file of that
  // name is replaced undoably (its id kept; file name, hash, description, update time, content
  // and type from `fresh` and the arguments), or `fresh` is inserted with the content when no
  // source has the name. A table source of that name is refused (NameHeldByTabular). Answers the
  // stored source.
  SourceRecord store_reference_file(SourceRecord fresh, std::vector<uint8_t> content,
                                    std::optional<std::string> content_type) EXCLUDES(mutex_);
  // Restores the newest undo (redo) version, saving the current state on the other stack.
  // NothingToMove "there is nothing to undo" ("redo") when that stack is empty.
  std::optional<SourceRecord> undo_replace(std::string_view id, std::string_view now)
      EXCLUDES(mutex_);
  std::optional<SourceRecord> redo_replace(std::string_view id, std::string_view now)
      EXCLUDES(mutex_);

  // ---- views -------------------------------------------------------------------------------

  // Reconciles the views with the sources; answers the plan.
  std::vector<SourceView> sync_views() EXCLUDES(mutex_);

 private:
  ContextStore(std::filesystem::path path, sqlite::Connection connection, platform::Env& env);

  sqlite::Connection& db() REQUIRES(mutex_) { return connection_; }
  std::optional<SourceRecord> undo_redo(std::string_view id, std::string_view take,
                                        std::string_view give, std::string_view now)
      EXCLUDES(mutex_);

  std::filesystem::path path_;
  platform::Env* env_;
  Mutex mutex_;
  sqlite::Connection connection_ GUARDED_BY(mutex_);
};

inline ContextStore open_context_store(const std::filesystem::path& path, platform::Env& env) {
  return ContextStore::open(path, env);
}

}  // namespace norva::context
