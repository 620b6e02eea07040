// SQL of the callers' own over a notebook file: the table listing, raw queries and the named
// views that raw queries may use.
//
// Raw queries run SQL written by users and by the model, so each runs on a guarded connection
// of its own (norva-sqlite/src/guarded.hpp: read-only, only SQLite's core functions, no value
// past the size cap, a time limit) that can only read the notebook's own tables: its rule
// refuses every statement but a SELECT (no ATTACH or DETACH, no VACUUM, no writing PRAGMA); a
// statement that would still write is refused before it runs. Each query is bounded by a cap on
// its rows and on the size of its result too. Both operations see only committed data and may
// be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-platform/src/env.hpp"
#include "norva-sqlite/src/guarded.hpp"

namespace norva::notebook_file {

// The names of the file's tables, sorted, without SQLite's own (any name LIKE 'sqlite_%').
// Throws NotebookDbError (Sqlite), also when no file exists at `path`.
std::vector<std::string> select_notebook_db_tables(const std::filesystem::path& path);

struct RawQueryLimits {
  std::chrono::milliseconds time_limit = sqlite::kGuardedQueryTimeLimit;
  uint64_t max_rows = 100'000;
  uint64_t max_bytes = 64ull << 20;  // of the result's JSON text
};

// Runs one statement of `sql` on the file with `params_json` (a JSON array, element i bound to
// parameter i + 1: null, booleans as 1/0, integers, other finite numbers as REAL, numbers beyond
// those as their text, strings, arrays and objects as their compact JSON text) and answers
// {"columns":[names...],"rows":[[values...],...]} as compact JSON: NULL null, INTEGER and REAL
// numbers (a non-finite REAL null), TEXT strings, BLOB "0x" and lower-case hex.
// Throws NotebookDbError: RawQueryParams "invalid params JSON: ..." for parameters that are not
// a JSON array; Sqlite for a failure to open, prepare (two statements, a refused statement),
// bind (a count that differs from the statement's) or step (a file busy past 5000 ms), and
// "not authorized to use function: {name}" for a function outside the allowed ones;
// RawQueryLimit when the query runs past the time limit, its result past a cap, or one of its
// values past max_bytes ("query has a value larger than {max_bytes} bytes").
std::string raw_query_json(const std::filesystem::path& path, std::string_view sql,
                           std::string_view params_json, platform::Env& env,
                           const RawQueryLimits& limits = {});

// The SQL of a named view ("meta", "runs", "messages", "workflow_run_step_llm_calls",
// "extracted_images", "document_pages", "ocr_documents", "segments", "split_documents",
// "file_profiles", "uploaded_files"; matched exactly), or none for any other name.
std::optional<std::string_view> notebook_db_view_sql(std::string_view name);

}  // namespace norva::notebook_file
