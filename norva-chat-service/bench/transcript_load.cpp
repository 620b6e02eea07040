// Loading a 2,000-row chat session (1,000 exchanges; each assistant row with usage, context,
// provider, reasoning, a widget and two ledger entries) through load_transcript, beside one bare
// SQLite SELECT of the same rows with their refs and contents, on the same file in the same run.
// The SELECT takes the rows in their stored order from a sorted subquery and joins the refs and
// contents through their indexes, so no sort has to carry the contents.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "norva-chat-service/src/transcript.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace {

using norva::chat_service::NewRow;
using norva::chat_service::RowContext;
using norva::chat_service::RowUsage;
using norva::notebook_file::NotebookDb;

// Each exchange stores a user row and an assistant row, so 1000 exchanges give the 2 * 1000 = 2000
// rows both benchmarks check for.
constexpr int kExchanges = 1000;
constexpr const char* kSession = "bench-session";

// The member order matters: dir must exist before the initializer of path asks it for a file name,
// and both before the constructor body opens the file.
struct SessionFile {
  norva::testing::TempDir dir;
  std::string path = dir.file("bench-session.norvanb");

  SessionFile() {
    // This connection is local to the constructor, so it is gone before a benchmark opens its own
    // on the same path.
    NotebookDb db = NotebookDb::open(path, norva::platform::default_env());
    db.insert_notebook_meta({kSession, "Bench", "staging", 0, 0, 0, "2026-01-01T00:00:00.000Z",
                             "2026-01-01T00:00:00.000Z"});
    // A clock moved by hand makes the stored times the same on every run. It advances one second
    // per exchange and not between the two appends of an exchange, so the SELECT's order by
    // created_at needs rowid to put the question before its reply.
    norva::platform::ManualEnv env;
    const std::string text(200, 'q');
    const std::string widget = R"({"primitive":"record-card","data":{"title":"Member 42"}})";
    const std::string entry = R"({"name":"lookup_member","input":"{\"id\":42}","result":"found"})";
    for (int i = 0; i < kExchanges; ++i) {
      env.advance(std::chrono::seconds(1));
      // Turn numbers run without gaps across both roles: exchange 3 writes its user row as turn 6
      // and its assistant row as turn 7.
      const auto turn = static_cast<uint64_t>(2 * i);
      norva::chat_service::append_row(db, kSession, "user", text, turn, std::nullopt, std::nullopt,
                                      env);
      NewRow reply;
      reply.role = "assistant";
      reply.text = std::string(600, 'a');
      reply.turn = turn + 1;
      reply.usage = RowUsage{1200, 300, 800, 0};
      reply.context = RowContext{5000, 1000, 200000};
      // The refs are a list of pairs, not a map, because the key toolCall appears twice, once for
      // each ledger entry.
      reply.extra_refs = {{"reasoning", std::string(300, 'r')},
                          {"reasoningMs", "1200"},
                          {"provider", "anthropic"},
                          {"widget", widget},
                          {"toolCall", entry},
                          {"toolCall", entry}};
      norva::chat_service::append_row_with_extras(db, kSession, reply, env);
    }
  }
};

// The first benchmark to call this pays for building the file, and it does so before its timed
// loop starts; later calls get the same file.
const SessionFile& session_file() {
  static const norva::NoDestructor<SessionFile> file;
  return *file;
}

void BM_LoadTranscript(benchmark::State& state) {
  NotebookDb db = NotebookDb::open(session_file().path, norva::platform::default_env());
  for (auto _ : state) {
    auto page = norva::chat_service::load_transcript(db, kSession);
    // A page cut short would make the load look faster than it is, so any count other than 2000
    // stops the run.
    if (page.messages.size() != 2 * kExchanges) throw std::logic_error("rows missing");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_LoadTranscript)->Unit(benchmark::kMillisecond);

// The same rows, refs and contents in one statement, copied out into plain strings.
void BM_BareSelect(benchmark::State& state) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(session_file().path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    throw std::runtime_error("open failed");
  }
  sqlite3_stmt* stmt = nullptr;
  // Each ref yields one result row, which repeats the artifact's id, time and content. The LEFT
  // JOINs keep an artifact that has no refs or no stored content, with nulls in those columns.
  sqlite3_prepare_v2(db,
                     "SELECT a.id, a.created_at, r.ref_key, r.ref_value, s.content "
                     "FROM (SELECT rowid AS rid, id, created_at FROM artifacts "
                     "WHERE notebook_id = ?1 AND type = 'chat-message' "
                     "ORDER BY created_at, rowid) a "
                     "LEFT JOIN artifact_refs r ON r.artifact_id = a.id "
                     "LEFT JOIN artifact_store s ON s.artifact_id = a.id",
                     -1, &stmt, nullptr);
  struct Row {
    std::string id;
    std::string created_at;
    std::string content;
    std::vector<std::pair<std::string, std::string>> refs;
  };
  // The text is fetched before its length, so the byte count is that of the UTF-8 form just
  // returned. A null column becomes an empty string.
  auto text = [&](int column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return bytes ? std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, column)))
                 : std::string();
  };
  for (auto _ : state) {
    std::vector<Row> rows;
    // SQLITE_STATIC makes SQLite keep the pointer without copying, which holds here because
    // kSession is a string literal.
    sqlite3_bind_text(stmt, 1, kSession, -1, SQLITE_STATIC);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string id = text(0);
      // Result rows with the same id must arrive together for this grouping to work. An artifact
      // with the refs role and turn comes back twice: the first row pushes a Row and copies the
      // content, the second only adds its ref.
      if (rows.empty() || rows.back().id != id) {
        // SQLite returns a null pointer for a zero-length blob, hence the empty-string fallback
        // when the string is built.
        const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt, 4));
        rows.push_back(
            {std::move(id),
             text(1),
             std::string(blob ? blob : "", static_cast<size_t>(sqlite3_column_bytes(stmt, 4))),
             {}});
      }
      rows.back().refs.emplace_back(text(2), text(3));
    }
    // The statement must be reset before the next pass can bind and step it again from the first
    // row.
    sqlite3_reset(stmt);
    if (rows.size() != 2 * kExchanges) throw std::logic_error("rows missing");
    benchmark::DoNotOptimize(rows);
  }
  // The statement goes first: sqlite3_close refuses with SQLITE_BUSY while one is still open.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}
BENCHMARK(BM_BareSelect)->Unit(benchmark::kMillisecond);

}  // namespace
