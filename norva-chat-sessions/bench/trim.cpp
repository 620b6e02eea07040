// Trimming a chat session of 10,000 transcript rows down to its current episode through
// trim_old_episodes, beside bare DELETEs of the same rows (their refs, contents and rows, by id,
// with prepared statements in one transaction) on a copy of the same file in the same run. Each
// iteration starts from a fresh copy; copying and opening are not timed.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "norva-chat-service/src/transcript.hpp"
#include "norva-chat-sessions/src/trim.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace {

using norva::chat_service::NewRow;
using norva::notebook_file::NotebookDb;

constexpr int kRows = 10000;
constexpr int kEpisodeRows = 100;
constexpr const char* kSession = "bench-session";

// Rows of turns 0 to 9,999 (a boundary every 100 turns, the others alternating user and
// assistant messages), then the boundary of the current episode at turn 10,000.
struct SessionFile {
  norva::testing::TempDir dir;
  std::string path = dir.file("template.norvanb");
  std::vector<std::string> trimmed_ids;

  SessionFile() {
    NotebookDb db = NotebookDb::open(path, norva::platform::default_env());
    db.insert_notebook_meta({kSession, "Bench", "staging", 0, 0, 0, "2026-01-01T00:00:00.000Z",
                             "2026-01-01T00:00:00.000Z"});
    norva::platform::ManualEnv env;
    db.write([&](NotebookDb& scope) {
      for (int turn = 0; turn <= kRows; ++turn) {
        env.advance(std::chrono::seconds(1));
        NewRow row;
        row.turn = static_cast<uint64_t>(turn);
        if (turn % kEpisodeRows == 0) {
          row.role = "system";
          row.extra_refs = {{"kind", "boundary"}, {"reason", "user"}, {"summary", "note"}};
        } else {
          row.role = turn % 2 ? "user" : "assistant";
          row.text = std::string(300, 't');
        }
        const std::string id =
            norva::chat_service::append_row_with_extras(scope, kSession, row, env);
        if (turn < kRows) trimmed_ids.push_back(id);
      }
    });
  }
};

const SessionFile& session_file() {
  static const norva::NoDestructor<SessionFile> file;
  return *file;
}

std::string fresh_copy(const norva::testing::TempDir& dir) {
  const std::string copy = dir.file("work.norvanb");
  std::filesystem::copy_file(session_file().path, copy,
                             std::filesystem::copy_options::overwrite_existing);
  return copy;
}

void BM_TrimOldEpisodes(benchmark::State& state) {
  const norva::testing::TempDir dir;
  for (auto _ : state) {
    state.PauseTiming();
    NotebookDb db = NotebookDb::open(fresh_copy(dir), norva::platform::default_env());
    state.ResumeTiming();
    const auto report = norva::chat_sessions::trim_old_episodes(db, kSession, 0);
    if (report.rows != kRows) throw std::logic_error("rows left");
  }
}
BENCHMARK(BM_TrimOldEpisodes)->Unit(benchmark::kMillisecond);

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

// The same rows deleted by id: refs, content and row, three prepared statements.
void BM_BareDeletes(benchmark::State& state) {
  const norva::testing::TempDir dir;
  const std::vector<std::string>& ids = session_file().trimmed_ids;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = fresh_copy(dir);
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db);
    check(sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr), db);
    state.ResumeTiming();
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* statements[3] = {};
    const char* sql[3] = {"DELETE FROM artifact_refs WHERE artifact_id = ?1",
                          "DELETE FROM artifact_store WHERE artifact_id = ?1",
                          "DELETE FROM artifacts WHERE id = ?1"};
    for (int i = 0; i < 3; ++i) {
      check(sqlite3_prepare_v2(db, sql[i], -1, &statements[i], nullptr), db);
    }
    for (const std::string& id : ids) {
      for (sqlite3_stmt* statement : statements) {
        sqlite3_bind_text(statement, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
        check(sqlite3_step(statement), db);
        sqlite3_reset(statement);
      }
    }
    for (sqlite3_stmt* statement : statements) sqlite3_finalize(statement);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareDeletes)->Unit(benchmark::kMillisecond);

}  // namespace
