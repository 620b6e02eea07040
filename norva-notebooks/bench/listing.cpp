// notebooks.list over a workspace of 1,000 notebooks, through the family as callJson runs it:
// cold (the listing cache emptied before each listing, so every notebook file is opened) and
// warm (every notebook answered from the cache), beside one bare SELECT of the same index rows
// (each notebook's storage row with its cache row) stepped through with the SQLite C API, and
// beside the file-system checks that a warm listing must still make.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "norva-dispatch/src/router.hpp"
#include "norva-notebook-index/src/db.hpp"
#include "norva-notebooks/src/family.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-notebooks/tests/test_kit.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kNotebooks = 1000;

struct Workspace {
  norva::testing::TempDir dir;
  std::shared_ptr<norva::sdk::NorvaKit> kit;
  fs::path index = dir.path() / "config" / "notebooks.norvadb";

  Workspace() {
    kit = norva::notebooks::testing::open_index_only_kit(dir.path());
    norva::notebooks::NotebooksService service(*kit);
    for (int i = 0; i < kNotebooks; ++i) {
      const auto summary = service.create("Loan file " + std::to_string(i), "product-1");
      // Old enough for the cache to serve it.
      struct stat st {};
      ::stat(summary.db_path.c_str(), &st);
      struct timespec times[2] = {st.st_atim, st.st_mtim};
      times[0].tv_sec -= 60;
      times[1].tv_sec -= 60;
      ::utimensat(AT_FDCWD, summary.db_path.c_str(), times, 0);
    }
  }
};

Workspace* g_workspace = nullptr;  // made and removed by main()

const norva::dispatch::FamilyTable* const kFamilies[] = {&norva::notebooks::kNotebooksFamily};

void list_once(benchmark::State& state) {
  auto reply = norva::dispatch::route_json(kFamilies, *g_workspace->kit, "notebooks.list", "{}");
  if (!reply.ok() || reply.json().size() < 1000) state.SkipWithError("the listing failed");
  benchmark::DoNotOptimize(reply);
}

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

void BM_NotebooksListCold(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(g_workspace->index.c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  for (auto _ : state) {
    state.PauseTiming();
    exec(db, "DELETE FROM notebook_listing_cache");
    state.ResumeTiming();
    list_once(state);
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kNotebooks);
}

void BM_NotebooksListWarm(benchmark::State& state) {
  list_once(state);  // fills the cache
  for (auto _ : state) list_once(state);
  state.SetItemsProcessed(state.iterations() * kNotebooks);
}

// The peer: the index rows the warm listing reads, in one SELECT, every column fetched.
void BM_BareSelectOfTheIndexRows(benchmark::State& state) {
  list_once(state);  // the cache rows exist
  sqlite3* db = nullptr;
  sqlite3_open_v2(g_workspace->index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(
      db,
      "SELECT s.notebook_id, s.db_path, s.storage_kind, c.file_mtime_ns, c.file_len, "
      "c.cached_at_ns, c.name, c.status, c.file_count, c.page_count, "
      "c.processed_pages, c.document_count, c.running_workflow, c.created_at, "
      "c.updated_at, c.metadata_json, c.stats_json FROM notebook_storage s LEFT JOIN "
      "notebook_listing_cache c ON c.notebook_id = s.notebook_id",
      -1, &stmt, nullptr);
  for (auto _ : state) {
    int64_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int col = 0; col < sqlite3_column_count(stmt); ++col) {
        if (sqlite3_column_type(stmt, col) == SQLITE_TEXT)
          bytes += sqlite3_column_bytes(stmt, col);
        else
          bytes += sqlite3_column_int64(stmt, col);
      }
    }
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kNotebooks);
}

// What the warm listing cannot skip beside the SELECT: one stat of each notebook file (its
// stamp against the cache row) and of each folder (the scan's change test).
void BM_StatOfEachNotebookFileAndFolder(benchmark::State& state) {
  std::vector<std::string> paths;
  for (const auto& row : g_workspace->kit->notebook_index().select_notebook_storage()) {
    const fs::path file = fs::path(g_workspace->kit->notebooks_dir()) / row.db_path;
    paths.push_back(file.string());
    paths.push_back(file.parent_path().string());
  }
  for (auto _ : state) {
    struct stat st {};
    int64_t sum = 0;
    for (const std::string& path : paths) {
      ::stat(path.c_str(), &st);
      sum += st.st_size;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kNotebooks);
}

BENCHMARK(BM_NotebooksListCold)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NotebooksListWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSelectOfTheIndexRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatOfEachNotebookFileAndFolder)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Workspace workspace;
  g_workspace = &workspace;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_workspace = nullptr;
  return 0;
}
