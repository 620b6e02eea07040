// The session file's floor of a chat turn for the chat.run benchmark, in bare SQLite calls on the
// host's worker pool, settled as callJson settles.
//
// prepareFloor(template, done, sessionId) reads, once and untimed, what a service turn wrote:
// the artifacts (rows, contents, references) and model-call records of `done` that `template`
// does not hold, and how far the lifetime counters grew. The first new "chat-message" of role
// "user" is the user's row. runFloor(path, sessionId) then does, with the file's journal mode and
// synchronous setting as they are, what storing that turn takes at the least: open the file,
// read its rows, references, contents and metadata in one read transaction, write the user's row
// in one write transaction and everything else (artifacts, model-call records, one update of the
// counters) in another, close.
#include <node_api.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "norva-chat-service/bench/session_floor.hpp"

namespace {

using norva::bench::Db;
using norva::bench::read_session;
using norva::bench::Stmt;

// One row as values copied out of a statement.
struct Row {
  std::vector<sqlite3_value*> values;
  Row() = default;
  explicit Row(sqlite3_stmt* s) {
    for (int i = 0; i < sqlite3_column_count(s); ++i)
      values.push_back(sqlite3_value_dup(sqlite3_column_value(s, i)));
  }
  Row(Row&& o) noexcept : values(std::move(o.values)) {}
  Row(const Row&) = delete;
  ~Row() {
    for (sqlite3_value* v : values) sqlite3_value_free(v);
  }
  void bind(sqlite3_stmt* s, int first = 1) const {
    for (size_t i = 0; i < values.size(); ++i)
      sqlite3_bind_value(s, first + static_cast<int>(i), values[i]);
  }
};

struct Artifact {
  Row row;                       // every column of `artifacts`
  std::unique_ptr<Row> content;  // artifact_id, content
  std::vector<Row> refs;         // artifact_id, ref_key, ref_value, ref_type
};

struct Plan {
  std::string session_id;
  std::vector<Artifact> user_side;
  std::vector<Artifact> after_loop;
  std::vector<Row> calls;
  int64_t tokens[4] = {};
  std::string artifact_columns;  // "?1, ?2, ..." for `artifacts`
  std::string call_columns;
};

Plan* the_plan = nullptr;

std::string placeholders(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += (i > 1 ? ", ?" : "?") + std::to_string(i);
  return out;
}

void prepare(const std::string& template_path, const std::string& done_path,
             const std::string& session_id) {
  auto plan = std::make_unique<Plan>();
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
      Artifact a{Row(rows.s), nullptr, {}};
      const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(rows.s, 0));
      const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(rows.s, 3));
      sqlite3_bind_text(content.s, 1, id, -1, SQLITE_TRANSIENT);
      if (sqlite3_step(content.s) == SQLITE_ROW) a.content = std::make_unique<Row>(content.s);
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
  delete the_plan;
  the_plan = plan.release();
}

void write_artifacts(const Db& db, const Plan& plan, const std::vector<Artifact>& artifacts,
                     bool rest) {
  db.exec("BEGIN IMMEDIATE");
  const std::string artifact_sql = "INSERT INTO artifacts VALUES (" + plan.artifact_columns + ")";
  Stmt artifact(db, artifact_sql.c_str());
  Stmt content(db, "INSERT INTO artifact_store (artifact_id, content) VALUES (?1, ?2)");
  Stmt ref(db,
           "INSERT INTO artifact_refs (artifact_id, ref_key, ref_value, ref_type) VALUES (?1, ?2, "
           "?3, ?4)");
  for (const Artifact& a : artifacts) {
    a.row.bind(artifact.s);
    artifact.run();
    if (a.content) {
      a.content->bind(content.s);
      content.run();
    }
    for (const Row& r : a.refs) {
      r.bind(ref.s);
      ref.run();
    }
  }
  if (rest) {
    if (!plan.calls.empty()) {
      const std::string call_sql =
          "INSERT INTO workflow_run_step_llm_calls VALUES (" + plan.call_columns + ")";
      Stmt call(db, call_sql.c_str());
      for (const Row& r : plan.calls) {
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

void run_floor(const std::string& path) {
  const Plan& plan = *the_plan;
  const Db db(path);
  if (read_session(db, plan.session_id) == 0) throw std::runtime_error("the session read nothing");
  write_artifacts(db, plan, plan.user_side, false);
  write_artifacts(db, plan, plan.after_loop, true);
}

// ---- Node-API

std::string string_arg(napi_env env, napi_value value) {
  size_t length = 0;
  napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  std::string out(length, '\0');
  napi_get_value_string_utf8(env, value, out.data(), length + 1, &length);
  return out;
}

napi_value prepare_floor(napi_env env, napi_callback_info info) {
  size_t argc = 3;
  napi_value argv[3];
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  try {
    prepare(string_arg(env, argv[0]), string_arg(env, argv[1]), string_arg(env, argv[2]));
  } catch (const std::exception& e) {
    napi_throw_error(env, nullptr, e.what());
    return nullptr;
  }
  napi_value counts = nullptr;
  napi_create_object(env, &counts);
  const auto put = [&](const char* name, size_t n) {
    napi_value v = nullptr;
    napi_create_uint32(env, static_cast<uint32_t>(n), &v);
    napi_set_named_property(env, counts, name, v);
  };
  put("userRows", the_plan->user_side.size());
  put("afterRows", the_plan->after_loop.size());
  put("calls", the_plan->calls.size());
  return counts;
}

struct Work {
  napi_async_work work = nullptr;
  napi_deferred deferred = nullptr;
  std::string path;
  std::string error;
};

void execute(napi_env, void* data) {
  auto* w = static_cast<Work*>(data);
  try {
    run_floor(w->path);
  } catch (const std::exception& e) {
    w->error = e.what();
  }
}

void complete(napi_env env, napi_status, void* data) {
  auto* w = static_cast<Work*>(data);
  napi_value value = nullptr;
  if (!w->error.empty()) {
    napi_value message = nullptr;
    napi_create_string_utf8(env, w->error.data(), w->error.size(), &message);
    napi_create_error(env, nullptr, message, &value);
    napi_reject_deferred(env, w->deferred, value);
  } else {
    napi_create_string_utf8(env, "{}", NAPI_AUTO_LENGTH, &value);
    napi_resolve_deferred(env, w->deferred, value);
  }
  napi_delete_async_work(env, w->work);
  delete w;
}

napi_value run_floor_async(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1];
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  auto* w = new Work();
  w->path = string_arg(env, argv[0]);
  napi_value promise = nullptr;
  napi_create_promise(env, &w->deferred, &promise);
  napi_value name = nullptr;
  napi_create_string_utf8(env, "runFloor", NAPI_AUTO_LENGTH, &name);
  napi_create_async_work(env, nullptr, name, execute, complete, w, &w->work);
  napi_queue_async_work(env, w->work);
  return promise;
}

}  // namespace

NAPI_MODULE_INIT() {
  napi_value fn = nullptr;
  napi_create_function(env, "prepareFloor", NAPI_AUTO_LENGTH, prepare_floor, nullptr, &fn);
  napi_set_named_property(env, exports, "prepareFloor", fn);
  napi_create_function(env, "runFloor", NAPI_AUTO_LENGTH, run_floor_async, nullptr, &fn);
  napi_set_named_property(env, exports, "runFloor", fn);
  return exports;
}
