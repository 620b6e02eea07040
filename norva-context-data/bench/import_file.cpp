// context.importFile of CSV files, routed through the family's callJsonWithBytes table on a real
// kit, beside peers in the same run.
//
// A file of 100,000 rows and 8 columns (identifiers, names, amounts, dates, a status, a branch
// and a quoted note holding commas):
//   ContextImportFile   ours, into one kit's store, the source deleted between iterations;
//   Sqlite3ImportCsv    the sqlite3 command-line program importing the same file with
//                       `.import --csv` into a fresh database (a plain table, no index);
//   BareSqliteFloor     the import's own commit made from C on bare SQLite: the same statements
//                       (the source row, 100,000 rows of `context_data` with ids drawn as the
//                       store draws them, the same key values and JSON texts, the lookup index
//                       dropped and made again where the store's writer does so, the recount,
//                       the view) in one transaction, on a file of the same schema with the store's
//                       pragmas (WAL, its cache size), the rows' texts made before the timing. It
//                       is what the stored format itself costs; ours is held within 1.3x of it.
// Every side starts from the file on disk (the floor from its rows in memory) and ends with
// every row committed. Wall time of each; the source deleted, and the database files removed,
// between iterations with the timer stopped. Compare within one run, interleaved and pinned
// (one command line):
//
//   taskset -c 3 ./build/norva-context-data/norva_context_data_bench --benchmark_repetitions=9
//       --benchmark_filter='^BM_(ContextImportFile|Sqlite3ImportCsv|BareSqliteFloor)/'
//       --benchmark_enable_random_interleaving=true
//
// A file of 100 MB: 5.7 million rows of three short columns (an account number, a rate, a
// term), its keys in ascending order or shuffled. LargeImportBesideFloor runs, in each
// iteration, ours into a fresh workspace and the floor (the import's own commit on bare SQLite,
// as above, on a fresh file) one after the other, ours first in the first iteration and the
// floor first in the second; it reports each side's wall time and its thread's CPU time
// (seconds, the mean of the iterations), their ratios (ours over the floor), the store's file
// and its write-ahead log as the import leaves them while the kit stays open, the floor's file
// (MB), and the load average when it ends. Each iteration writes some 3 GB; a run of both key
// orders takes minutes (one command line):
//
//   taskset -c 3 ./build/norva-context-data/norva_context_data_bench
//       --benchmark_filter='^BM_LargeImportBesideFloor' --benchmark_repetitions=2
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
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

std::shared_ptr<norva::sdk::NorvaKit> open_kit(const fs::path& dir) {
  norva::sdk::NorvaKitOptions o;
  o.config_dir = (dir / "app").string();
  o.notebooks_dir = (dir / "notebooks").string();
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

// Imports the file through the family's handler; answers the source's id.
std::string import_through_family(norva::sdk::NorvaKit& kit, const fs::path& file,
                                  const std::string& params) {
  const norva::platform::FileRead read = norva::platform::read_regular_file(file, 256 << 20);
  if (!read.ok()) throw std::runtime_error(read.failure_text());
  norva::dispatch::Payload payload(
      std::span(reinterpret_cast<const uint8_t*>(read.bytes.data()), read.bytes.size()));
  norva::dispatch::Call call{kit, "context.importFile", params, &payload};
  const std::string answer = import_handler()(call);
  constexpr std::string_view kImported = R"({"imported":{"source":{"id":")";
  if (!answer.starts_with(kImported)) throw std::runtime_error(answer.substr(0, 300));
  return answer.substr(kImported.size(), 36);
}

void BM_ContextImportFile(benchmark::State& state) {
  const fs::path& csv = csv_path();
  std::shared_ptr<norva::sdk::NorvaKit> kit = open_kit(bench_dir());
  const std::string params =
      R"({"fileName":"loans.csv","config":{"name":"Loans","keyColumns":["Loan Number"]}})";
  for (auto _ : state) {
    const std::string id = import_through_family(*kit, csv, params);
    state.PauseTiming();
    norva::context_data::ContextFacade(kit->context_store(), kit->env()).delete_source(id);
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

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string text = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(text);
  }
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  return s;
}

void bind_text(sqlite3_stmt* s, int at, std::string_view text) {
  sqlite3_bind_text(s, at, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// The key values and data texts of a source's rows as an import stored them, in row order, held
// back to back in one text.
class StoredRows {
 public:
  size_t size() const noexcept { return ends_.size() / 2; }
  std::string_view key_value(size_t i) const { return piece(2 * i); }
  std::string_view data(size_t i) const { return piece(2 * i + 1); }
  // Read from the store's file on a connection of its own.
  static StoredRows read(const fs::path& store, std::string_view source_id) {
    StoredRows out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(store.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      throw std::runtime_error("open " + store.string());
    }
    sqlite3_stmt* s =
        prepare(db, "SELECT key_value, data FROM context_data WHERE source_id = ?1 ORDER BY rowid");
    bind_text(s, 1, source_id);
    while (sqlite3_step(s) == SQLITE_ROW) {
      for (int column = 0; column < 2; ++column) {
        out.text_.append(reinterpret_cast<const char*>(sqlite3_column_text(s, column)),
                         static_cast<size_t>(sqlite3_column_bytes(s, column)));
        out.ends_.push_back(out.text_.size());
      }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
  }

 private:
  std::string_view piece(size_t at) const {
    const size_t begin = at == 0 ? 0 : ends_[at - 1];
    return std::string_view(text_).substr(begin, ends_[at] - begin);
  }

  std::string text_;
  std::vector<size_t> ends_;
};

using RowId = std::array<uint8_t, 16>;

// Random version-4 ids as the store hands them out: drawn for all the rows at once, in runs of
// equal size of at most 4,194,304, each run in ascending order.
std::vector<RowId> floor_ids(size_t count, std::mt19937_64& rng) {
  constexpr size_t kRun = size_t{1} << 22;
  std::vector<RowId> out(count);
  for (RowId& b : out) {
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  }
  const size_t runs = std::max<size_t>(1, (count + kRun - 1) / kRun);
  const size_t run = (count + runs - 1) / runs;
  for (size_t at = 0; at < count; at += run) {
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(at),
              out.begin() + static_cast<std::ptrdiff_t>(std::min(at + run, count)));
  }
  return out;
}

// Where the store's writer drops the lookup index, as it does: at the first row whose key value
// is below the one before it, when at least 524,288 rows are still to come (the floor's file
// holds no rows before); none when the rows keep ascending.
std::optional<size_t> floor_index_drop(const StoredRows& rows) {
  constexpr size_t kBulkRows = size_t{1} << 19;
  for (size_t i = 1; i < rows.size(); ++i) {
    if (rows.key_value(i) < rows.key_value(i - 1)) {
      if (rows.size() - i >= kBulkRows) return i;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// What the floor writes of the source itself.
struct FloorSource {
  std::string id;
  std::string name;
  std::string file_name;
  std::string key_columns;  // JSON text
  std::vector<std::string> columns;
};

// A file of the context store's schema on the store's pragmas, for the floor.
sqlite3* open_floor_file(const fs::path& path) {
  norva::context::migrate_context_db(path, norva::platform::default_env());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.string().c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
  exec(db,
       "PRAGMA journal_mode = WAL; PRAGMA busy_timeout = 5000; PRAGMA foreign_keys = ON; "
       "PRAGMA cache_size = -65536;");
  return db;
}

// The import's commit: the source, its rows under `ids`, the recount and the view, in one
// transaction.
void floor_commit(sqlite3* db, const FloorSource& source, const StoredRows& rows,
                  const std::vector<RowId>& ids) {
  std::string column_names = "[";
  std::string view = fmt::format("CREATE VIEW \"v_{}\" AS SELECT key_value", source.name);
  for (const std::string& c : source.columns) {
    column_names += fmt::format("{}\"{}\"", column_names.size() > 1 ? "," : "", c);
    view += fmt::format(", json_extract(data, '$.\"{0}\"') AS \"{0}\"", c);
  }
  column_names += "]";
  view += " FROM context_data WHERE source_id = '" + source.id + "'";
  sqlite3_stmt* insert_source = prepare(
      db,
      "INSERT INTO context_sources (id, name, description, type, file_name, key_columns, "
      "column_names, column_map, row_count, file_hash, imported_at, updated_at) VALUES (?1, ?2, "
      "'', 'csv', ?3, ?4, ?5, '{}', 0, 'hash', '2025-01-31T09:05:00.250Z', "
      "'2025-01-31T09:05:00.250Z')");
  sqlite3_stmt* insert_row = prepare(
      db, "INSERT INTO context_data (id, source_id, key_value, data) VALUES (?1, ?2, ?3, ?4)");
  exec(db, "BEGIN IMMEDIATE");
  bind_text(insert_source, 1, source.id);
  bind_text(insert_source, 2, source.name);
  bind_text(insert_source, 3, source.file_name);
  bind_text(insert_source, 4, source.key_columns);
  bind_text(insert_source, 5, column_names);
  if (sqlite3_step(insert_source) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
  const std::optional<size_t> drop = floor_index_drop(rows);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (drop == i) exec(db, "DROP INDEX idx_context_data_lookup");
    const std::string id = norva::platform::format_uuid_v4(ids[i]);
    bind_text(insert_row, 1, id);
    bind_text(insert_row, 2, source.id);
    bind_text(insert_row, 3, rows.key_value(i));
    bind_text(insert_row, 4, rows.data(i));
    if (sqlite3_step(insert_row) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(insert_row);
  }
  if (drop) {
    exec(db,
         "CREATE INDEX IF NOT EXISTS idx_context_data_lookup ON context_data(source_id, "
         "key_value)");
  }
  exec(db,
       "UPDATE context_sources SET row_count = (SELECT COUNT(*) FROM context_data WHERE "
       "source_id = '" +
           source.id + "') WHERE id = '" + source.id + "'");
  exec(db, view);
  exec(db, "COMMIT");
  sqlite3_finalize(insert_source);
  sqlite3_finalize(insert_row);
}

const FloorSource& loans_source() {
  static const auto* source =
      new FloorSource{"0b5f2c1e-8d3a-4c7b-9e21-5a6f0d4c3b2a",
                      "loans",
                      "loans.csv",
                      R"(["Loan Number"])",
                      {"Loan Number", "Member Name", "Loan Amount", "Balance", "Created Date",
                       "Status", "Branch", "Note"}};
  return *source;
}

// The rows exactly as an import of the file stores them, read back from one import.
const StoredRows& floor_rows() {
  static const auto* rows = [] {
    const fs::path dir = bench_dir() / "floor-rows";
    std::shared_ptr<norva::sdk::NorvaKit> kit = open_kit(dir);
    const std::string id = import_through_family(
        *kit, csv_path(),
        R"({"fileName":"loans.csv","config":{"name":"Floor","keyColumns":["Loan Number"]}})");
    auto* out = new StoredRows(StoredRows::read(kit->context_store().path(), id));
    kit.reset();
    fs::remove_all(dir);
    return out;
  }();
  return *rows;
}

void BM_BareSqliteFloor(benchmark::State& state) {
  const StoredRows& rows = floor_rows();
  const FloorSource& source = loans_source();
  sqlite3* db = open_floor_file(bench_dir() / "floor.norvadb");
  std::mt19937_64 rng(5);
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<RowId> ids = floor_ids(rows.size(), rng);
    state.ResumeTiming();
    floor_commit(db, source, rows, ids);
    state.PauseTiming();
    exec(db, "BEGIN; DELETE FROM context_data WHERE source_id = '" + source.id +
                 "'; DELETE FROM context_sources; DROP VIEW v_loans; COMMIT;");
    state.ResumeTiming();
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// ---- the 100 MB file beside its floor

enum KeyOrder : int64_t { kAscending = 0, kShuffled = 1 };

// The same rows in both files: account i is "A" and i in seven digits, with a rate and a term
// drawn from i; the shuffled file holds them in a fixed random order.
const fs::path& large_csv(KeyOrder order) {
  static const auto* paths = [] {
    auto* out = new std::array<fs::path, 2>{bench_dir() / "accounts-ascending.csv",
                                            bench_dir() / "accounts-shuffled.csv"};
    constexpr size_t kBytes = 100'000'000;
    constexpr std::string_view kHeader = "Account,Rate,Term\n";
    std::string lines;  // every row's line, back to back
    std::vector<size_t> ends;
    std::mt19937_64 rng(17);
    static constexpr int kTerms[] = {12, 24, 36, 48, 60, 72};
    while (kHeader.size() + lines.size() < kBytes) {
      fmt::format_to(std::back_inserter(lines), "A{:07},{}.{:02},{}\n", ends.size(), rng() % 20,
                     rng() % 100, kTerms[rng() % 6]);
      ends.push_back(lines.size());
    }
    std::vector<size_t> order(ends.size());
    std::iota(order.begin(), order.end(), size_t{0});
    for (const fs::path& path : *out) {
      std::ofstream file(path, std::ios::binary);
      file << kHeader;
      for (const size_t i : order) {
        const size_t begin = i == 0 ? 0 : ends[i - 1];
        file.write(lines.data() + begin, static_cast<std::streamsize>(ends[i] - begin));
      }
      std::shuffle(order.begin(), order.end(), rng);
    }
    return out;
  }();
  return (*paths)[static_cast<size_t>(order)];
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double megabytes(const fs::path& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  return error ? 0.0 : static_cast<double>(size) / 1e6;
}

struct Timed {
  double wall = 0;
  double cpu = 0;
};

template <class F>
Timed timed(F&& f) {
  const auto wall = std::chrono::steady_clock::now();
  const double cpu = thread_cpu_seconds();
  std::forward<F>(f)();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(),
          thread_cpu_seconds() - cpu};
}

void BM_LargeImportBesideFloor(benchmark::State& state) {
  const auto order = static_cast<KeyOrder>(state.range(0));
  const fs::path& csv = large_csv(order);
  const std::string params =
      R"({"fileName":"accounts.csv","config":{"name":"Accounts","keyColumns":["Account"]}})";
  const FloorSource source{"5d0c9a3e-2f41-4b8e-a6d7-1c3e5f7a9b20",
                           "accounts",
                           "accounts.csv",
                           R"(["Account"])",
                           {"Account", "Rate", "Term"}};
  std::optional<StoredRows> rows;
  std::mt19937_64 rng(23);
  Timed ours_total;
  Timed floor_total;
  double store_mb = 0;
  double wal_mb = 0;
  double floor_mb = 0;
  size_t iteration = 0;
  for (auto _ : state) {
    const fs::path dir = bench_dir() / "large";
    const fs::path floor_file = bench_dir() / "large-floor.norvadb";
    Timed ours;
    Timed floor;
    auto run_ours = [&] {
      std::shared_ptr<norva::sdk::NorvaKit> kit = open_kit(dir);
      std::string id;
      ours = timed([&] { id = import_through_family(*kit, csv, params); });
      const fs::path store = kit->context_store().path();
      store_mb = megabytes(store);
      wal_mb = megabytes(store.string() + "-wal");
      if (!rows) rows = StoredRows::read(store, id);
      kit.reset();
      fs::remove_all(dir);
    };
    auto run_floor = [&] {
      const std::vector<RowId> ids = floor_ids(rows->size(), rng);
      sqlite3* db = open_floor_file(floor_file);
      floor = timed([&] { floor_commit(db, source, *rows, ids); });
      floor_mb = megabytes(floor_file);
      sqlite3_close(db);
      for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(floor_file.string() + suffix);
    };
    if (iteration++ % 2 == 0) {
      run_ours();
      run_floor();
    } else {
      run_floor();
      run_ours();
    }
    state.SetIterationTime(ours.wall);
    ours_total.wall += ours.wall;
    ours_total.cpu += ours.cpu;
    floor_total.wall += floor.wall;
    floor_total.cpu += floor.cpu;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ours_s"] = ours_total.wall / n;
  state.counters["floor_s"] = floor_total.wall / n;
  state.counters["ratio"] = ours_total.wall / floor_total.wall;
  state.counters["ours_cpu_s"] = ours_total.cpu / n;
  state.counters["floor_cpu_s"] = floor_total.cpu / n;
  state.counters["cpu_ratio"] = ours_total.cpu / floor_total.cpu;
  state.counters["store_mb"] = store_mb;
  state.counters["wal_mb"] = wal_mb;
  state.counters["floor_mb"] = floor_mb;
  std::array<double, 1> load{};
  if (getloadavg(load.data(), 1) == 1) state.counters["load1"] = load[0];
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows->size()));
}

BENCHMARK(BM_ContextImportFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Sqlite3ImportCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_BareSqliteFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_LargeImportBesideFloor)
    ->ArgName("shuffled")
    ->Arg(kAscending)
    ->Arg(kShuffled)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(2);

}  // namespace
