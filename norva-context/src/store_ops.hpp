// The statements of the context store over one connection, for the store's own methods
// (db.cpp, sources.cpp, history.cpp) and the read-only connections of query.cpp. Not part of
// the component's interface: callers outside it go through ContextStore or query.hpp.
//
// None opens a transaction of its own: inside the caller's transaction their writes commit or
// roll back with it. They throw sqlite::SqliteError; the callers turn it into
// ContextStoreError.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-context/src/error.hpp"
#include "norva-context/src/records.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::context::detail {

// Runs `body`, turning a SqliteError into ContextStoreError Sqlite (the SqliteError kept as
// its cause).
template <class Body>
decltype(auto) storage(Body&& body) {
  return sqlite::rethrow_sqlite_as(
      [](const sqlite::SqliteError& error, std::exception_ptr cause) {
        return ContextStoreError::sqlite(error, std::move(cause));
      },
      std::forward<Body>(body));
}

// ---- sources and rows as stored ----------------------------------------------------------------

std::vector<SourceRecord> select_sources(sqlite::Connection& db);
std::optional<SourceRecord> get_source(sqlite::Connection& db, std::string_view id);
std::optional<SourceRecord> get_source_by_name(sqlite::Connection& db, std::string_view name);
std::optional<StoredContent> read_source_blob(sqlite::Connection& db, std::string_view id);
// Inserts the source (its import steps are not written; a missing column map writes "{}").
void insert_source(sqlite::Connection& db, const SourceRecord& record,
                   const std::optional<std::vector<uint8_t>>& content,
                   const std::optional<std::string>& content_type);
// Inserts the rows in order, each under a new random id (one RowWriter).
void insert_rows(sqlite::Connection& db, std::string_view source_id,
                 std::span<const PreparedRow> rows, platform::Env& env);
std::optional<RowRecord> get_row(sqlite::Connection& db, std::string_view id);
std::vector<RowRecord> rows_for_source(sqlite::Connection& db, std::string_view source_id);
std::vector<RowRecord> rows_by_key(sqlite::Connection& db, std::string_view source_id,
                                   std::string_view key_value);
int64_t count_rows(sqlite::Connection& db, std::string_view source_id);

// ---- writing rows ------------------------------------------------------------------------------

// The statement that makes the rows' lookup index; the first migration runs it too.
inline constexpr std::string_view kCreateLookupIndex =
    "CREATE INDEX IF NOT EXISTS idx_context_data_lookup ON context_data(source_id, key_value)";

// The rows of one write, inserted in order inside the caller's transaction, each under a new
// random id: 16 bytes from the Env's random source with the version-4 bits set. The ids are drawn
// for the rows the write expects, at most kIdRun at a time (a longer write in runs of equal
// size), and each run is handed out in ascending order, so that the primary key's index takes
// it in one forward sweep, not in one descent to a random page for every row.
//
// The lookup index takes a row where its key value falls. While the key values of a write
// ascend, each lands beside the one before it; once they stop ascending, a large write would
// land each row on a page of its own, far more pages than the connection's cache holds, and read
// and write them again and again. So when the key values first stop ascending with at least
// `bulk_rows` rows still to come, and the table held no more rows before the write than the
// write brings, the writer drops the lookup index and finish() makes it again, by one sort over
// the table: the same index under the same definition, in the same transaction (a rollback
// brings the old one back).
class RowWriter {
 public:
  static constexpr uint64_t kIdRun = uint64_t{1} << 22;
  static constexpr uint64_t kBulkRows = uint64_t{1} << 19;

  RowWriter(sqlite::Connection& db, std::string_view source_id, uint64_t expected_rows,
            platform::Env& env, uint64_t bulk_rows = kBulkRows);

  // Inserts the rows after those written before.
  void write(std::span<const PreparedRow> rows);
  // Once the last rows are written: makes the lookup index again when the write dropped it.
  void finish();

 private:
  void draw_ids();
  // Drops the lookup index when the rows still to come make it worth a sort (see above).
  void key_order_broke();

  sqlite::Connection& db_;
  std::string source_id_;
  platform::Env& env_;
  sqlite::Statement insert_;
  uint64_t expected_;
  uint64_t bulk_rows_;
  uint64_t written_ = 0;
  uint64_t drawn_ = 0;
  std::vector<std::array<uint8_t, 16>> ids_;
  size_t next_id_ = 0;
  // While the key values ascend and a drop could still pay: the last key value written.
  bool watching_keys_ = false;
  std::string last_key_;
  bool dropped_index_ = false;
};

// After a write has committed: when its write-ahead log is left past `keep_bytes`, checkpoints
// the log and cuts it back to nothing, so that the file of one large write's pages does not stay
// on disk beside the database for as long as the store is open. A reader or writer of another
// connection still holding the log is not waited for: the log then keeps its size until a
// later write's commit cuts it to the connection's journal size limit. A failure is logged, not
// thrown: the write it follows has committed.
inline constexpr uint64_t kWalKeepBytes = uint64_t{64} << 20;
void release_wal(sqlite::Connection& db, uint64_t keep_bytes = kWalKeepBytes);

// ---- views and history -----------------------------------------------------------------------

// Reconciles the file's source views with its table sources, executing only the DROP and CREATE
// statements that change something; answers the plan.
std::vector<SourceView> sync_views(sqlite::Connection& db);
// The plan for the file's table sources, without touching the file.
std::vector<SourceView> plan_views(sqlite::Connection& db);

// Deletes one version stack of the source ("undo" or "redo") with the versions' rows.
void clear_version_stack(sqlite::Connection& db, std::string_view source_id,
                         std::string_view stack);
// Deletes both version stacks of the source ("undo" first), with their rows.
void clear_history(sqlite::Connection& db, std::string_view source_id);

// ---- the role rule -----------------------------------------------------------------------------

// Fails with RoleTaken when another source (not `except`) holds the trimmed role exactly. A
// role that is blank after trimming passes.
void ensure_role_free(sqlite::Connection& db, std::string_view role,
                      std::optional<std::string_view> except);

}  // namespace norva::context::detail
