// The read of a chat session's file that a turn's floor makes, in bare SQLite calls, for the
// benchmarks that run a turn beside its floor (bench/turn_bench.cpp, and
// norva-node/bench/addon/bare_session.cpp for chat.run): every row of the session with its
// content, every reference and the metadata, copied out, in one read transaction.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>

#include "norva-notebook-file/bench/content_floor.hpp"

namespace norva::bench {

// The bytes of a column (one more for a value that is not NULL), as read into a copy.
inline size_t column_bytes(sqlite3_stmt* s, int at) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(s, at));
  if (bytes == nullptr) return 0;
  return std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(s, at))).size() + 1;
}

// Answers the bytes copied out.
inline size_t read_session(const Db& db, const std::string& session_id) {
  size_t bytes = 0;
  db.exec("BEGIN");
  {
    Stmt meta(db, "SELECT metadata FROM notebook_meta ORDER BY rowid LIMIT 1");
    while (meta.step()) bytes += column_bytes(meta.s, 0);
    Stmt rows(db,
              "SELECT a.id, a.created_at, s.content FROM artifacts a LEFT JOIN artifact_store s "
              "ON s.artifact_id = a.id WHERE a.notebook_id = ?1 AND a.type = 'chat-message' "
              "ORDER BY a.created_at, a.rowid");
    rows.text(1, session_id);
    while (rows.step())
      bytes += column_bytes(rows.s, 0) + column_bytes(rows.s, 1) + column_bytes(rows.s, 2);
    Stmt refs(db,
              "SELECT artifact_id, ref_key, ref_value FROM artifact_refs ORDER BY artifact_id, id");
    while (refs.step())
      bytes += column_bytes(refs.s, 0) + column_bytes(refs.s, 1) + column_bytes(refs.s, 2);
  }
  db.exec("COMMIT");
  return bytes;
}

}  // namespace norva::bench
