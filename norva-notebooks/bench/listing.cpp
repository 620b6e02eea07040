// notebooks.list over workspaces of 1,000 and 10,000 notebooks, through the family as callJson
// runs it, beside its peers in the same run:
//   warm   every notebook answered from the listing cache; its peer is the floor a warm listing
//          cannot go below: one bare SELECT of the same index rows (each notebook's storage row
//          with its cache row, every column fetched with the SQLite C API) and one stat of each
//          notebook file (its stamp against the cache row);
//   cold   the listing cache emptied before each listing, so every notebook file is opened and
//          read; its peer opens each notebook file in bare SQLite and reads its meta row.
// Run with repetitions and random interleaving (the defaults below) so that a change of machine
// load falls on a listing and its peer alike; compare the medians of CPU time, per notebook
// (items_per_second) across the two sizes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmake/bench_main.hpp"
#include "norva-dispatch/src/router.hpp"
#include "norva-notebook-index/src/db.hpp"
#include "norva-notebooks/src/family.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-notebooks/tests/test_kit.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// The file's modification time set back a minute: old enough for the cache to serve it.
void age(const std::string& file) {
  struct stat st {};
  ::stat(file.c_str(), &st);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  times[0].tv_sec -= 60;
  times[1].tv_sec -= 60;
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

// Runs `sql` with the texts bound in order.
void exec_with(sqlite3* db, const char* sql, std::initializer_list<std::string> texts) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
  int at = 0;
  for (const std::string& text : texts) {
    sqlite3_bind_text(stmt, ++at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  if (sqlite3_step(stmt) != SQLITE_DONE) std::abort();
  sqlite3_finalize(stmt);
}

// A workspace of `notebooks` notebooks, each in its own folder as the service makes them: the
// first made by the service, the others copies of its file with their own id and name, entered
// in the index as the service enters them (made that way for speed). In a temporary folder
// removed at the end, or, when NORVA_BENCH_DIR names a folder, in "{that folder}/{notebooks}",
// kept there and reused by later runs.
struct Workspace {
  std::optional<norva::testing::TempDir> temp;
  fs::path dir;
  std::shared_ptr<norva::sdk::NorvaKit> kit;
  fs::path index;
  std::vector<std::string> files;  // each notebook file's absolute path

  explicit Workspace(int notebooks) {
    if (const char* keep = std::getenv("NORVA_BENCH_DIR"); keep != nullptr && *keep != 0) {
      dir = fs::path(keep) / std::to_string(notebooks);
    } else {
      dir = temp.emplace().path();
    }
    index = dir / "config" / "notebooks.norvadb";
    const bool reused = fs::exists(dir / "complete");
    if (!reused) {
      fs::remove_all(dir / "config");
      fs::remove_all(dir / "notebooks");
    }
    kit = norva::notebooks::testing::open_index_only_kit(dir);
    const fs::path folder = kit->notebooks_dir();
    if (!reused) make(notebooks, folder);
    for (const auto& row : kit->notebook_index().select_notebook_storage()) {
      files.push_back((folder / row.db_path).string());
    }
  }

  void make(int notebooks, const fs::path& folder) {
    const auto first = norva::notebooks::NotebooksService(*kit).create("Loan file 0", "product-1");
    age(first.db_path);
    sqlite3* db = nullptr;
    sqlite3_open(index.c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    exec(db, "BEGIN IMMEDIATE");
    for (int i = 1; i < notebooks; ++i) {
      const std::string name = "Loan file " + std::to_string(i);
      const std::string digits = std::to_string(i);
      const std::string id =
          "00000000-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits;
      const fs::path file = folder / name / (name + ".norvanb");
      fs::create_directories(file.parent_path());
      fs::copy_file(first.db_path, file);
      sqlite3* copy = nullptr;
      sqlite3_open(file.c_str(), &copy);
      exec(copy, "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF");
      exec_with(copy, "UPDATE notebook_meta SET notebook_id = ?1, name = ?2", {id, name});
      sqlite3_close(copy);
      age(file.string());
      exec_with(db,
                "INSERT INTO notebooks (notebook_id, product_id, title, status, created_at, "
                "updated_at) SELECT ?1, product_id, ?2, status, created_at, updated_at FROM "
                "notebooks WHERE notebook_id = ?3",
                {id, name, first.id});
      exec_with(db,
                "INSERT INTO notebook_storage (notebook_id, db_path, storage_kind, "
                "registered_at, last_seen_at) SELECT ?1, ?2, storage_kind, registered_at, "
                "last_seen_at FROM notebook_storage WHERE notebook_id = ?3",
                {id, name + "/" + name + ".norvanb", first.id});
    }
    exec(db, "COMMIT");
    sqlite3_close(db);
    std::ofstream(dir / "complete") << "made\n";
  }
};

// The workspaces by size, made on first use and kept for the whole run (removed after it).
std::map<int, std::unique_ptr<Workspace>> g_workspaces;

Workspace& workspace(int notebooks) {
  std::unique_ptr<Workspace>& slot = g_workspaces[notebooks];
  if (!slot) slot = std::make_unique<Workspace>(notebooks);
  return *slot;
}

const norva::dispatch::FamilyTable* const kFamilies[] = {&norva::notebooks::kNotebooksFamily};

void list_once(benchmark::State& state, Workspace& ws) {
  auto reply = norva::dispatch::route_json(kFamilies, *ws.kit, "notebooks.list", "{}");
  if (!reply.ok() || reply.json().size() < ws.files.size() * 100) {
    state.SkipWithError("the listing failed");
  }
  benchmark::DoNotOptimize(reply);
}

void BM_ListCold(benchmark::State& state) {
  Workspace& ws = workspace(static_cast<int>(state.range(0)));
  sqlite3* db = nullptr;
  sqlite3_open(ws.index.c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  for (auto _ : state) {
    state.PauseTiming();
    exec(db, "DELETE FROM notebook_listing_cache");
    state.ResumeTiming();
    list_once(state, ws);
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ws.files.size()));
}

// The cold listing's peer: each notebook file opened in bare SQLite and its meta row read.
void BM_PeerOpenEachFileReadMeta(benchmark::State& state) {
  Workspace& ws = workspace(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int64_t bytes = 0;
    for (const std::string& file : ws.files) {
      sqlite3* db = nullptr;
      if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::abort();
      }
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db,
                         "SELECT notebook_id, name, status, file_count, page_count, "
                         "processed_pages, created_at, updated_at, metadata FROM notebook_meta "
                         "ORDER BY rowid LIMIT 1",
                         -1, &stmt, nullptr);
      if (sqlite3_step(stmt) != SQLITE_ROW) std::abort();
      for (int col = 0; col < sqlite3_column_count(stmt); ++col) {
        bytes += sqlite3_column_bytes(stmt, col);
      }
      sqlite3_finalize(stmt);
      sqlite3_close(db);
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ws.files.size()));
}

void BM_ListWarm(benchmark::State& state) {
  Workspace& ws = workspace(static_cast<int>(state.range(0)));
  list_once(state, ws);  // fills the cache
  for (auto _ : state) list_once(state, ws);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ws.files.size()));
}

// The warm listing's peer: the index rows it reads, in one SELECT, every column fetched, and
// one stat of each notebook file.
void BM_PeerSelectRowsStatFiles(benchmark::State& state) {
  Workspace& ws = workspace(static_cast<int>(state.range(0)));
  list_once(state, ws);  // the cache rows exist
  sqlite3* db = nullptr;
  sqlite3_open_v2(ws.index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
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
    int64_t sum = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int col = 0; col < sqlite3_column_count(stmt); ++col) {
        if (sqlite3_column_type(stmt, col) == SQLITE_TEXT)
          sum += sqlite3_column_bytes(stmt, col);
        else
          sum += sqlite3_column_int64(stmt, col);
      }
    }
    sqlite3_reset(stmt);
    struct stat st {};
    for (const std::string& file : ws.files) {
      ::stat(file.c_str(), &st);
      sum += st.st_size;
    }
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ws.files.size()));
}

benchmark::internal::Benchmark* const kListings[] = {
    benchmark::RegisterBenchmark("BM_ListCold", BM_ListCold)
        ->Arg(1000)
        ->Arg(10000)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3),
    benchmark::RegisterBenchmark("BM_PeerOpenEachFileReadMeta", BM_PeerOpenEachFileReadMeta)
        ->Arg(1000)
        ->Arg(10000)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3),
    benchmark::RegisterBenchmark("BM_ListWarm", BM_ListWarm)
        ->Arg(1000)
        ->Arg(10000)
        ->Unit(benchmark::kMillisecond),
    benchmark::RegisterBenchmark("BM_PeerSelectRowsStatFiles", BM_PeerSelectRowsStatFiles)
        ->Arg(1000)
        ->Arg(10000)
        ->Unit(benchmark::kMillisecond),
};

bool names_flag(const std::vector<char*>& args, std::string_view flag) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (std::string_view(args[i]).starts_with(flag)) return true;
  }
  return false;
}

// Defaults that the command line may override: medians of interleaved repetitions. The
// repetitions are these benchmarks' own (their names then end in "/repeats:5"); the interleaving
// is the whole program's.
std::optional<int> start(std::vector<char*>& args) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  const bool repetitions = names_flag(args, "--benchmark_repetitions");
  const bool aggregates = names_flag(args, "--benchmark_report_aggregates_only");
  for (benchmark::internal::Benchmark* listing : kListings) {
    if (!repetitions) listing->Repetitions(5);
    if (!aggregates) listing->ReportAggregatesOnly(true);
  }
  args.insert(args.begin() + 1, interleave);
  return std::nullopt;
}

const bool kRunSetUp = norva::bench::add_run_setup({
    .start = start,
    .after_run = [] { g_workspaces.clear(); },
});

}  // namespace
