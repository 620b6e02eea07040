// context.importFile of a CSV file of 100,000 rows and 8 columns (identifiers, names, amounts,
// dates, a status, a branch and a quoted note holding commas), routed through the family's
// callJsonWithBytes table on a real kit, beside two peers in the same run:
//   Sqlite3ImportCsv    the sqlite3 command-line program importing the same file with
//                       `.import --csv` into a fresh database (a plain table, no index): the goal
//                       is ours within 1.5x of it;
//   BareSqliteFloor     the import's own commit made from C on bare SQLite: the same statements
//                       (the source row, 100,000 rows of `context_data` with the same ids, key
//                       values and JSON texts, the recount, the view) in one transaction, on a
//                       file of the same schema with the store's pragmas (WAL, its cache size),
//                       the rows' texts made before the timing. It is what the stored format
//                       itself costs; the ratio to it is information.
//
// Every side starts from the file on disk (the floor from its rows in memory) and ends with
// every row committed: ours reads the file, cleans nothing (no steps), checks the
// configuration, writes the source, its rows and its view in one transaction of the context
// store (WAL); sqlite3 starts, creates the table from the header row and inserts every row.
// Wall time of each; the source deleted, and the database files removed, between iterations
// with the timer stopped. Compare within one run, interleaved and pinned:
//
//   taskset -c 3 ./build/norva-context-data/norva_context_data_bench \
//       --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "norva-context-data/src/facade.hpp"
#include "norva-context-data/src/family.hpp"
#include "norva-context/src/db.hpp"
#include "norva-platform/src/files.hpp"
#include "norva-sdk/src/kit.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using norva::context_data::kContextFamily;

constexpr int kRows = 100'000;

const fs::path& bench_dir() {
  static const auto* dir = [] {
    auto* d = new fs::path(fs::temp_directory_path() /
                           fmt::format("norva-context-import-bench-{}", ::getpid()));
    fs::create_directories(*d);
    // The stores and the file are large: gone when the run ends.
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(
          fs::temp_directory_path() / fmt::format("norva-context-import-bench-{}", ::getpid()),
          ignored);
    });
    return d;
  }();
  return *dir;
}

const fs::path& csv_path() {
  static const auto* path = [] {
    auto* p = new fs::path(bench_dir() / "loans.csv");
    std::ofstream out(*p, std::ios::binary);
    std::mt19937_64 rng(11);
    static constexpr const char* kStatus[] = {"open", "closed", "pending", "charged off"};
    static constexpr const char* kNames[] = {"Ann Lee", "Bo Smith", "Carla Diaz", "Dev Patel"};
    out << "Loan Number,Member Name,Loan Amount,Balance,Created Date,Status,Branch,Note\n";
    for (int i = 0; i < kRows; ++i) {
      out << fmt::format(
          "LN{:08},{},{}.{:02},{}.{:02},2024-{:02}-{:02},{},B{:03},\"call back, ask "
          "for {}\"\n",
          i, kNames[rng() % 4], rng() % 90'000 + 1'000, rng() % 100, rng() % 90'000, rng() % 100,
          rng() % 12 + 1, rng() % 28 + 1, kStatus[rng() % 4], rng() % 400, kNames[rng() % 4]);
    }
    return p;
  }();
  return *path;
}

std::shared_ptr<norva::sdk::NorvaKit> open_kit() {
  norva::sdk::NorvaKitOptions o;
  o.config_dir = (bench_dir() / "app").string();
  o.notebooks_dir = (bench_dir() / "notebooks").string();
  o.disable_catalog = o.disable_notebook_index = o.disable_runtime_state = true;
  norva::sdk::KitOpenHooks hooks;
  hooks.operator_lines = [](std::string_view) {};
  hooks.start_logging = [] {};
  return norva::sdk::open_norva_kit(o, hooks);
}

norva::dispatch::JsonHandler import_handler() {
  for (const norva::dispatch::Method& m : kContextFamily.with_bytes) {
    if (m.name == "context.importFile") return m.run;
  }
  throw std::logic_error("context.importFile is not routed");
}

void BM_ContextImportFile(benchmark::State& state) {
  const fs::path& csv = csv_path();
  std::shared_ptr<norva::sdk::NorvaKit> kit = open_kit();
  const norva::dispatch::JsonHandler run = import_handler();
  const std::string params =
      R"({"fileName":"loans.csv","config":{"name":"Loans","keyColumns":["Loan Number"]}})";
  for (auto _ : state) {
    const norva::platform::FileRead read = norva::platform::read_regular_file(csv, 64 << 20);
    norva::dispatch::Payload payload(std::vector<uint8_t>(read.bytes.begin(), read.bytes.end()));
    norva::dispatch::Call call{*kit, "context.importFile", params, &payload};
    const std::string answer = run(call);
    state.PauseTiming();
    if (!answer.starts_with(R"({"imported":)")) throw std::runtime_error(answer.substr(0, 300));
    norva::context_data::ContextFacade facade(kit->context_store(), kit->env());
    facade.delete_source(facade.find_source_by_name("Loans")->id);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Sqlite3ImportCsv(benchmark::State& state) {
  const fs::path& csv = csv_path();
  const fs::path db = bench_dir() / "fresh.db";
  const std::string import = fmt::format(".import --csv {} loans", csv.string());
  for (auto _ : state) {
    std::string program = "sqlite3";
    std::string file = db.string();
    char* argv[] = {program.data(), file.data(), const_cast<char*>(import.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sqlite3", nullptr, nullptr, argv, environ) != 0) {
      throw std::runtime_error("sqlite3 could not be started");
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    state.PauseTiming();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("sqlite3 failed");
    fs::remove(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// ---- the floor: the same commit on bare SQLite

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string text = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(text);
  }
}

struct FloorRow {
  std::string key_value;
  std::string data;
};

// The rows exactly as an import of the file stores them, read back from one import.
const std::vector<FloorRow>& floor_rows() {
  static const auto* rows = [] {
    auto* out = new std::vector<FloorRow>();
    std::shared_ptr<norva::sdk::NorvaKit> kit = open_kit();
    const norva::platform::FileRead read = norva::platform::read_regular_file(csv_path(), 64 << 20);
    norva::dispatch::Payload payload(std::vector<uint8_t>(read.bytes.begin(), read.bytes.end()));
    const std::string params =
        R"({"fileName":"loans.csv","config":{"name":"Floor","keyColumns":["Loan Number"]}})";
    norva::dispatch::Call call{*kit, "context.importFile", params, &payload};
    if (!import_handler()(call).starts_with(R"({"imported":)")) throw std::runtime_error("import");
    norva::context_data::ContextFacade facade(kit->context_store(), kit->env());
    const std::string id = facade.find_source_by_name("Floor")->id;
    for (norva::context::RowRecord& row : kit->context_store().rows_for_source(id)) {
      out->push_back({std::move(row.key_value), std::move(row.data)});
    }
    facade.delete_source(id);
    return out;
  }();
  return *rows;
}

// Random version-4 ids, each batch of 4096 in ascending order, as the store hands them out.
std::vector<std::string> floor_ids(size_t count, std::mt19937_64& rng) {
  std::vector<std::string> out;
  std::vector<std::array<uint8_t, 16>> batch;
  for (size_t at = 0; at < count; at += 4096) {
    batch.resize(std::min<size_t>(4096, count - at));
    for (auto& b : batch) {
      for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
      b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
      b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    }
    std::sort(batch.begin(), batch.end());
    for (const auto& b : batch) out.push_back(norva::platform::format_uuid_v4(b));
  }
  return out;
}

void BM_BareSqliteFloor(benchmark::State& state) {
  const std::vector<FloorRow>& rows = floor_rows();
  const fs::path path = bench_dir() / "floor.norvadb";
  norva::context::migrate_context_db(path, norva::platform::default_env());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.string().c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
  exec(db,
       "PRAGMA journal_mode = WAL; PRAGMA busy_timeout = 5000; PRAGMA foreign_keys = ON; "
       "PRAGMA cache_size = -65536;");
  std::mt19937_64 rng(5);
  const std::string source = "0b5f2c1e-8d3a-4c7b-9e21-5a6f0d4c3b2a";
  const std::string columns =
      R"(["Loan Number","Member Name","Loan Amount","Balance","Created Date","Status","Branch","Note"])";
  std::string view = "CREATE VIEW \"v_loans\" AS SELECT key_value";
  for (const char* c : {"Loan Number", "Member Name", "Loan Amount", "Balance", "Created Date",
                        "Status", "Branch", "Note"}) {
    view += fmt::format(", json_extract(data, '$.\"{0}\"') AS \"{0}\"", c);
  }
  view += " FROM context_data WHERE source_id = '" + source + "'";
  sqlite3_stmt* insert_source = nullptr;
  sqlite3_stmt* insert_row = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO context_sources (id, name, description, type, file_name, "
                     "key_columns, column_names, column_map, row_count, file_hash, imported_at, "
                     "updated_at) VALUES (?1, 'Loans', '', 'csv', 'loans.csv', '[\"Loan "
                     "Number\"]', ?2, '{}', 0, 'hash', '2025-01-31T09:05:00.250Z', "
                     "'2025-01-31T09:05:00.250Z')",
                     -1, &insert_source, nullptr);
  sqlite3_prepare_v2(
      db, "INSERT INTO context_data (id, source_id, key_value, data) VALUES (?1, ?2, ?3, ?4)", -1,
      &insert_row, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<std::string> ids = floor_ids(rows.size(), rng);
    state.ResumeTiming();
    exec(db, "BEGIN IMMEDIATE");
    sqlite3_bind_text(insert_source, 1, source.data(), static_cast<int>(source.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(insert_source, 2, columns.data(), static_cast<int>(columns.size()),
                      SQLITE_STATIC);
    if (sqlite3_step(insert_source) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(insert_source);
    for (size_t i = 0; i < rows.size(); ++i) {
      sqlite3_bind_text(insert_row, 1, ids[i].data(), static_cast<int>(ids[i].size()),
                        SQLITE_STATIC);
      sqlite3_bind_text(insert_row, 2, source.data(), static_cast<int>(source.size()),
                        SQLITE_STATIC);
      sqlite3_bind_text(insert_row, 3, rows[i].key_value.data(),
                        static_cast<int>(rows[i].key_value.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert_row, 4, rows[i].data.data(), static_cast<int>(rows[i].data.size()),
                        SQLITE_STATIC);
      if (sqlite3_step(insert_row) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
      sqlite3_reset(insert_row);
    }
    exec(db, ("UPDATE context_sources SET row_count = (SELECT COUNT(*) FROM context_data WHERE "
              "source_id = '" +
              source + "') WHERE id = '" + source + "'")
                 .c_str());
    exec(db, view.c_str());
    exec(db, "COMMIT");
    state.PauseTiming();
    exec(db, ("BEGIN; DELETE FROM context_data WHERE source_id = '" + source +
              "'; DELETE FROM context_sources; DROP VIEW v_loans; COMMIT;")
                 .c_str());
    state.ResumeTiming();
  }
  sqlite3_finalize(insert_source);
  sqlite3_finalize(insert_row);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_ContextImportFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Sqlite3ImportCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_BareSqliteFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
