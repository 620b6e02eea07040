// Writing 10,000 artifacts with two references each in one transaction and listing them back
// with the filtered query: through the notebook-file store, and the same statements through
// bare SQLite prepared statements on a file of the same schema.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "norva-error/src/no_destructor.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace {

using norva::notebook_file::ArtifactFilter;
using norva::notebook_file::ArtifactRow;
using norva::notebook_file::NotebookDb;

// Serves as the number of inputs, the row count each listing must return and the items counted per
// iteration, so the three stay in step.
constexpr int kArtifacts = 10'000;

// One artifact row with the values of its two references, "run_id" and "label".
struct Input {
  ArtifactRow row;
  std::string run_id;
  std::string label;
};

// Builds the same data on every run. For i = 123 the row is "artifact-123" under "parent-23", with
// run "run-4" and label "Label 123".
std::vector<Input> make_inputs() {
  std::vector<Input> v;
  for (int i = 0; i < kArtifacts; ++i) {
    // All rows share one notebook, type and creation time, so the listing matches every row and
    // its order rests on the rowid. The schema id stays empty and the parent id is set in each
    // row; the bare SQLite loop relies on both.
    v.push_back({ArtifactRow{"artifact-" + std::to_string(i), "nb-bench", "derived", "report",
                             "application/json", std::nullopt, "parent-" + std::to_string(i % 50),
                             "[]", "2026-01-01T00:00:00.000Z"},
                 "run-" + std::to_string(i % 7), "Label " + std::to_string(i)});
  }
  return v;
}

// The vector is built on the first call and shared by both benchmarks, so they write identical
// rows. It stays in place afterwards, which lets callers hold references and bind pointers into
// it.
const std::vector<Input>& inputs() {
  static const norva::NoDestructor<std::vector<Input>> all(make_inputs());
  return *all;
}

// A fresh notebook file (created with the store's schema) for each iteration.
class FreshFile {
 public:
  std::string next() {
    // Removing a file that does not exist is no error, so the first iteration takes the same path
    // as the later ones. The name is reused, so the previous iteration must have closed its
    // database by now.
    std::filesystem::remove(path());
    norva::notebook_file::migrate_notebook_db(path(), norva::platform::default_env());
    return path();
  }

 private:
  std::string path() const { return dir_.file("bench.norvanb"); }
  norva::testing::TempDir dir_;
};

void BM_StoreInsertAndList(benchmark::State& st) {
  FreshFile file;
  for (auto _ : st) {
    // Creating the file, its schema and the connection stays outside the measured time; the write
    // and the listing are inside it.
    st.PauseTiming();
    NotebookDb db = NotebookDb::open(file.next(), norva::platform::default_env());
    st.ResumeTiming();
    // One write scope covers 30,000 inserts: 10,000 rows and two references for each.
    db.write([&](NotebookDb& scope) {
      for (const Input& in : inputs()) {
        scope.insert_artifact(in.row);
        scope.append_artifact_ref(in.row.id, "run_id", in.run_id, "string");
        scope.append_artifact_ref(in.row.id, "label", in.label, "string");
      }
    });
    auto rows =
        db.query_artifacts(ArtifactFilter{.notebook_id = "nb-bench", .artifact_type = "report"});
    // The filter matches all inputs, so another count means that the write or the query went
    // wrong, and the timing is reported as an error.
    if (rows.size() != kArtifacts) st.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(rows);
  }
  // One item is an artifact with its references, both written and listed.
  st.SetItemsProcessed(st.iterations() * kArtifacts);
}
BENCHMARK(BM_StoreInsertAndList)->Unit(benchmark::kMillisecond);

// A finished sqlite3_step returns SQLITE_DONE rather than SQLITE_OK, hence the expected code. The
// message is the connection's latest error, so the check has to follow the call directly.
void check(sqlite3* db, int rc, int expected = SQLITE_OK) {
  if (rc != expected) throw std::runtime_error(sqlite3_errmsg(db));
}

// SQLITE_STATIC makes SQLite keep the pointer without copying, so the text must live unchanged
// until it is bound anew or the statement is finalized.
void bind_text(sqlite3_stmt* s, int i, const std::string& text) {
  sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// For columns that hold a value: SQLite returns a null pointer for NULL, so nullable columns go
// through column_optional_text. Taking the byte length keeps embedded zero bytes.
std::string column_text(sqlite3_stmt* s, int i) {
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                     static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
}

std::optional<std::string> column_optional_text(sqlite3_stmt* s, int i) {
  // The type is asked before the text is fetched, because a conversion by sqlite3_column_text can
  // make the reported type meaningless.
  if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
  return column_text(s, i);
}

void BM_BareSqliteInsertAndList(benchmark::State& st) {
  FreshFile file;
  for (auto _ : st) {
    st.PauseTiming();
    sqlite3* db = nullptr;
    const std::string path = file.next();
    check(db, sqlite3_open_v2(path.c_str(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                              nullptr));
    sqlite3_busy_timeout(db, 30000);
    check(db, sqlite3_exec(db, "PRAGMA journal_mode = DELETE;", nullptr, nullptr, nullptr));
    // The clock starts before the statements are prepared, so preparing them counts towards the
    // floor.
    st.ResumeTiming();

    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* ref = nullptr;
    check(db, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
    check(db, sqlite3_prepare_v2(db,
                                 "INSERT INTO artifacts (id, notebook_id, provenance, type, "
                                 "mime_type, schema_id, parent_id, inputs, created_at) VALUES (?1, "
                                 "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                                 -1, &insert, nullptr));
    check(db, sqlite3_prepare_v2(db,
                                 "INSERT INTO artifact_refs (artifact_id, ref_key, ref_value, "
                                 "ref_type) VALUES (?1, ?2, ?3, ?4)",
                                 -1, &ref, nullptr));
    // Named strings rather than temporaries, since bind_text stores only pointers to them.
    const std::string run_key = "run_id", label_key = "label", type = "string";
    for (const Input& in : inputs()) {
      const ArtifactRow& r = in.row;
      bind_text(insert, 1, r.id);
      bind_text(insert, 2, r.notebook_id);
      bind_text(insert, 3, r.provenance);
      bind_text(insert, 4, r.artifact_type);
      bind_text(insert, 5, r.mime_type);
      // make_inputs leaves every schema id empty, so NULL is bound without a test; likewise the
      // parent id is dereferenced below because it is set in every input.
      sqlite3_bind_null(insert, 6);
      bind_text(insert, 7, *r.parent_id);
      bind_text(insert, 8, r.inputs);
      bind_text(insert, 9, r.created_at);
      check(db, sqlite3_step(insert), SQLITE_DONE);
      // A statement must be reset before its parameters can be bound again. The reset keeps the
      // old bindings, but the next round replaces them all.
      sqlite3_reset(insert);
      // The pairs hold pointers, so no key or value is copied and the bound addresses are those of
      // the lasting strings.
      for (const auto& [key, value] :
           {std::pair{&run_key, &in.run_id}, std::pair{&label_key, &in.label}}) {
        bind_text(ref, 1, r.id);
        bind_text(ref, 2, *key);
        bind_text(ref, 3, *value);
        bind_text(ref, 4, type);
        check(db, sqlite3_step(ref), SQLITE_DONE);
        sqlite3_reset(ref);
      }
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(ref);
    check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));

    sqlite3_stmt* select = nullptr;
    check(db, sqlite3_prepare_v2(db,
                                 "SELECT a.id, a.notebook_id, a.provenance, a.type AS "
                                 "artifact_type, a.mime_type, a.schema_id, a.parent_id, a.inputs, "
                                 "a.created_at FROM artifacts a WHERE a.notebook_id = ? AND a.type "
                                 "= ? ORDER BY a.created_at, a.rowid",
                                 -1, &select, nullptr));
    const std::string notebook = "nb-bench", report = "report";
    bind_text(select, 1, notebook);
    bind_text(select, 2, report);
    std::vector<ArtifactRow> rows;
    // Any code but SQLITE_ROW ends the loop, an error included; a listing cut short is then caught
    // by the row count.
    while (sqlite3_step(select) == SQLITE_ROW) {
      rows.push_back(ArtifactRow{
          column_text(select, 0), column_text(select, 1), column_text(select, 2),
          column_text(select, 3), column_text(select, 4), column_optional_text(select, 5),
          column_optional_text(select, 6), column_text(select, 7), column_text(select, 8)});
    }
    sqlite3_finalize(select);
    if (rows.size() != kArtifacts) st.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(rows);

    // Closing is not measured, but it must happen in this iteration because the next one removes
    // the file.
    st.PauseTiming();
    sqlite3_close_v2(db);
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * kArtifacts);
}
BENCHMARK(BM_BareSqliteInsertAndList)->Unit(benchmark::kMillisecond);

}  // namespace
