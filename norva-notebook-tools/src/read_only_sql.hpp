// The text checks that model-written SQL passes before it reaches a database. They are a first
// filter only, so that the model hears early and plainly what it may write: the query itself
// runs on a read-only connection with an authorizer and a time limit, which is what keeps the
// data safe (the notebook store's guarded runner, the context store's query connection).
//
// find_write_keyword lets through a single SELECT or WITH statement free of write or maintenance
// keywords (a ";" inside quoted text or a comment does not end the statement); guard_read_only_sql
// adds that the outer query carries a literal LIMIT of 1 to kSqlLimitCap. Words are runs of ASCII
// letters, digits and "_", found anywhere (quoted text is not exempt).
//
// The checks are pure functions; any thread. They do not fail: a refusal is answered as its
// text.
//
// The SQL that passes runs in the chat tools' own query lane (chat_tool_sql_lane), so model
// queries never hold the threads other calls need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norva-sqlite/src/query_lane.hpp"

namespace norva::notebook_tools {

inline constexpr int64_t kSqlLimitCap = 200;

// None when the SQL passes; else the refusal, one of
//   "SQL must not be empty", "Only one SQL statement is allowed",
//   "Only SELECT and WITH queries are allowed", "SQL contains a forbidden keyword: {}".
// The text is trimmed of Unicode white space and one final ";" dropped before the checks.
std::optional<std::string> find_write_keyword(std::string_view sql);

// find_write_keyword's refusal, or the refusal of the outer LIMIT (the last LIMIT outside
// parentheses and single-quoted literals counts): kMissingLimitText without one,
// "LIMIT must be a literal integer no greater than 200" when no digits follow it (or they
// overflow), "LIMIT must be between 1 and 200" for 0 and above 200. None when it passes.
std::optional<std::string> guard_read_only_sql(std::string_view sql);

// The process's lane for the SQL of the chat tools (query_source_notebook, query_context): 4
// queries run at once and 4 more wait; the rest are refused at once.
sqlite::QueryLane& chat_tool_sql_lane();

inline constexpr std::string_view kMissingLimitText =
    "Add a literal LIMIT of at most 200 to the outer query (outside any parentheses), for "
    "example LIMIT 200";

}  // namespace norva::notebook_tools
