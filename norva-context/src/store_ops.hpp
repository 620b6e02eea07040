// The statements of the context store over one connection, for the store's own methods
// (db.cpp, sources.cpp, history.cpp) and the read-only connections of query.cpp. Not part of
// the component's interface: callers outside it go through ContextStore or query.hpp.
//
// None opens a transaction of its own: inside the caller's transaction their writes commit or
// roll back with it. They throw sqlite::SqliteError; the callers turn it into
// ContextStoreError.
#pragma once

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
// Inserts the rows in order, each under a new random id.
void insert_rows(sqlite::Connection& db, std::string_view source_id,
                 std::span<const PreparedRow> rows, platform::Env& env);
std::optional<RowRecord> get_row(sqlite::Connection& db, std::string_view id);
std::vector<RowRecord> rows_for_source(sqlite::Connection& db, std::string_view source_id);
std::vector<RowRecord> rows_by_key(sqlite::Connection& db, std::string_view source_id,
                                   std::string_view key_value);
int64_t count_rows(sqlite::Connection& db, std::string_view source_id);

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
