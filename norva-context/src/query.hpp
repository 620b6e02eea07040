// Read-only access to the context store's file: the guarded query connection, the SQL functions
// `to_number` and `to_cents`, the capped query over the source views, the views listing and the
// read of a stored reference file by its source's name.
//
// The query connection opens the file read-only (never creating it), without URI names, without
// SQLite's per-connection mutex and without a busy timeout; double-quoted text in data
// statements is always an identifier. Its authorizer allows SELECT, reads of table columns
// (never of the two history tables, in any letter case), function calls and recursive common
// table expressions, and refuses everything else: ATTACH, DETACH, PRAGMA and every write.
// A query's own SQL runs on the guarded form of it (norva-sqlite/src/guarded.hpp): only
// SQLite's core functions and the two number functions, no value longer than the result's byte
// cap ("query has a value larger than 33554432 bytes") and a time limit ("query stopped after
// running longer than {} ms"), both Query errors.
//
// Ownership: every call opens its own connection and closes it before returning; nothing is
// shared with the store's read-write connection. Threads: any thread, any number at once (the
// WAL journal lets them read beside the store's writer). Errors: ContextStoreError, Sqlite for
// the database's refusals ("storage error: {}") and Query for the two caps.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-context/src/records.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/src/guarded.hpp"

namespace norva::context {

// The most bytes one query may answer: 16 a cell, plus a TEXT value's length in bytes or twice
// a BLOB value's.
inline constexpr uint64_t kQueryResultByteCap = 33'554'432;

// Opens a read-only connection, authorizer and both number functions installed, that the store uses
// for its own reads (listing views, fetching a reference file by name). Throws ContextStoreError
// Sqlite.
sqlite::Connection open_query_connection(const std::filesystem::path& path);

// Defines `to_number` and `to_cents` on the connection. Throws ContextStoreError Sqlite.
void register_number_functions(sqlite::Connection& connection);

// The number a text holds by the rules of `to_number`: spaces, "$", "%", "," and no-break spaces
// removed, "(x)" and "x-" negative; none when there is no finite number.
std::optional<double> read_number_text(std::string_view text);
// The whole cents of a finite number, halves away from zero; none outside the 64-bit range.
std::optional<int64_t> cents_of(double value);

// Runs one SELECT with its parameters bound to ?1, ?2, ... and answers each row as one JSON
// object from column name to value (members in key order; of two columns with one name, the
// later). `max_rows` refuses a query that produces one row more. `env` gives the clock of the
// time limit.
std::vector<json::Value> query_context_views(
    const std::filesystem::path& path, std::string_view sql, const std::vector<json::Value>& params,
    std::optional<uint64_t> max_rows, platform::Env& env,
    std::chrono::milliseconds time_limit = sqlite::kGuardedQueryTimeLimit);

// The views of the file's table sources, as the last committed change left them.
std::vector<SourceView> list_context_views(const std::filesystem::path& path);

// The source of exactly that name with its stored content, or none (no such source, or no
// content).
struct NamedContent {
  SourceRecord source;
  StoredContent content;
};
std::optional<NamedContent> read_blob_by_name(const std::filesystem::path& path,
                                              std::string_view name);

}  // namespace norva::context
