// The session file's floor of a chat turn, in bare SQLite calls, for the benchmarks that run a
// turn beside it (bench/turn_bench.cpp, and norva-node/bench/addon/bare_session.cpp for chat.run).
//
// prepare_floor(template, done, session_id) reads, once and untimed, what a service turn wrote:
// the artifacts (rows, contents, references) and model-call records of `done` that `template`
// does not hold, and how far the lifetime counters grew. The first new "chat-message" of role
// "user" is the user's row. run_floor(path, plan) then does, with the file's journal mode and
// synchronous setting as they are, what storing that turn takes at the least: open the file,
// read its rows, references, contents and metadata in one read transaction (read_session), write
// the user's row in one write transaction and everything else (artifacts, model-call records, one
// update of the counters) in another (write_artifacts), close.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

// One row as values copied out of a statement.
struct FloorRow {
  std::vector<sqlite3_value*> values;
  FloorRow() = default;
  explicit FloorRow(sqlite3_stmt* s) {
    for (int i = 0; i < sqlite3_column_count(s); ++i)
      values.push_back(sqlite3_value_dup(sqlite3_column_value(s, i)));
  }
  FloorRow(FloorRow&& o) noexcept : values(std::move(o.values)) {}
  FloorRow(const FloorRow&) = delete;
  ~FloorRow() {
    for (sqlite3_value* v : values) sqlite3_value_free(v);
  }
  void bind(sqlite3_stmt* s, int first = 1) const {
    for (size_t i = 0; i < values.size(); ++i)
      sqlite3_bind_value(s, first + static_cast<int>(i), values[i]);
  }
};

struct FloorArtifact {
  FloorRow row;                       // every column of `artifacts`
  std::unique_ptr<FloorRow> content;  // artifact_id, content
  std::vector<FloorRow> refs;         // artifact_id, ref_key, ref_value, ref_type
};

struct FloorPlan {
  std::string session_id;
  std::vector<FloorArtifact> user_side;
  std::vector<FloorArtifact> after_loop;
  std::vector<FloorRow> calls;
  int64_t tokens[4] = {};
  std::string artifact_columns;  // "?1, ?2, ..." for `artifacts`
  std::string call_columns;
};

inline std::string placeholders(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += (i > 1 ? ", ?" : "?") + std::to_string(i);
  return out;
}

inline FloorPlan prepare_floor(const std::string& template_path, const std::string& done_path,
                               const std::string& session_id) {
  FloorPlan out;
  FloorPlan* plan = &out;
  plan->session_id = session_id;
  const Db done(done_path);
  const std::string attach = "ATTACH DATABASE '" + template_path + "' AS t";
  done.exec(attach.c_str());
  {
    Stmt rows(done,
              "SELECT * FROM main.artifacts WHERE id NOT IN (SELECT id FROM t.artifacts) ORDER BY "
              "rowid");
    plan->artifact_columns = placeholders(sqlite3_column_count(rows.s));
    Stmt content(done,
                 "SELECT artifact_id, content FROM main.artifact_store WHERE artifact_id = ?1");
    Stmt refs(done,
              "SELECT artifact_id, ref_key, ref_value, ref_type FROM main.artifact_refs WHERE "
              "artifact_id = ?1 ORDER BY id");
    while (sqlite3_step(rows.s) == SQLITE_ROW) {
      FloorArtifact a{FloorRow(rows.s), nullptr, {}};
      const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(rows.s, 0));
      const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(rows.s, 3));
      sqlite3_bind_text(content.s, 1, id, -1, SQLITE_TRANSIENT);
      if (sqlite3_step(content.s) == SQLITE_ROW) a.content = std::make_unique<FloorRow>(content.s);
      sqlite3_reset(content.s);
      sqlite3_bind_text(refs.s, 1, id, -1, SQLITE_TRANSIENT);
      bool user = false;
      while (sqlite3_step(refs.s) == SQLITE_ROW) {
        a.refs.emplace_back(refs.s);
        const std::string key(reinterpret_cast<const char*>(sqlite3_column_text(refs.s, 1)));
        const std::string value(reinterpret_cast<const char*>(sqlite3_column_text(refs.s, 2)));
        user = user || (key == "role" && value == "user");
      }
      sqlite3_reset(refs.s);
      const bool user_row = plan->user_side.empty() && std::string(type) == "chat-message" && user;
      (user_row ? plan->user_side : plan->after_loop).push_back(std::move(a));
    }
  }
  {
    Stmt calls(done,
               "SELECT * FROM main.workflow_run_step_llm_calls WHERE id NOT IN (SELECT id FROM "
               "t.workflow_run_step_llm_calls)");
    plan->call_columns = placeholders(sqlite3_column_count(calls.s));
    while (sqlite3_step(calls.s) == SQLITE_ROW) plan->calls.emplace_back(calls.s);
  }
  {
    Stmt grown(done,
               "SELECT m.lifetime_input_tokens - o.lifetime_input_tokens, m.lifetime_output_tokens "
               "- o.lifetime_output_tokens, m.lifetime_cache_read_tokens - "
               "o.lifetime_cache_read_tokens, m.lifetime_cache_write_tokens - "
               "o.lifetime_cache_write_tokens FROM main.notebook_meta m, t.notebook_meta o");
    if (sqlite3_step(grown.s) == SQLITE_ROW) {
      for (int i = 0; i < 4; ++i) plan->tokens[i] = sqlite3_column_int64(grown.s, i);
    }
  }
  return out;
}

inline void write_artifacts(const Db& db, const FloorPlan& plan,
                            const std::vector<FloorArtifact>& artifacts, bool rest) {
  db.exec("BEGIN IMMEDIATE");
  const std::string artifact_sql = "INSERT INTO artifacts VALUES (" + plan.artifact_columns + ")";
  Stmt artifact(db, artifact_sql.c_str());
  Stmt content(db, "INSERT INTO artifact_store (artifact_id, content) VALUES (?1, ?2)");
  Stmt ref(db,
           "INSERT INTO artifact_refs (artifact_id, ref_key, ref_value, ref_type) VALUES (?1, ?2, "
           "?3, ?4)");
  for (const FloorArtifact& a : artifacts) {
    a.row.bind(artifact.s);
    artifact.run();
    if (a.content) {
      a.content->bind(content.s);
      content.run();
    }
    for (const FloorRow& r : a.refs) {
      r.bind(ref.s);
      ref.run();
    }
  }
  if (rest) {
    if (!plan.calls.empty()) {
      const std::string call_sql =
          "INSERT INTO workflow_run_step_llm_calls VALUES (" + plan.call_columns + ")";
      Stmt call(db, call_sql.c_str());
      for (const FloorRow& r : plan.calls) {
        r.bind(call.s);
        call.run();
      }
    }
    Stmt counters(db,
                  "UPDATE notebook_meta SET lifetime_input_tokens = lifetime_input_tokens + ?1, "
                  "lifetime_output_tokens = lifetime_output_tokens + ?2, "
                  "lifetime_cache_read_tokens = lifetime_cache_read_tokens + ?3, "
                  "lifetime_cache_write_tokens = lifetime_cache_write_tokens + ?4");
    for (int i = 0; i < 4; ++i) sqlite3_bind_int64(counters.s, i + 1, plan.tokens[i]);
    counters.run();
  }
  db.exec("COMMIT");
}

inline void run_floor(const std::string& path, const FloorPlan& plan) {
  const Db db(path);
  if (read_session(db, plan.session_id) == 0) throw std::runtime_error("the session read nothing");
  write_artifacts(db, plan, plan.user_side, false);
  write_artifacts(db, plan, plan.after_loop, true);
}

}  // namespace norva::bench
