// context.importFile of a CSV file of 100,000 rows and 8 columns (identifiers, names, amounts,
// dates, a status, a branch and a quoted note holding commas), routed through the family's
// callJsonWithBytes table on a real kit, beside the sqlite3 command-line program importing the
// same file with `.import --csv` into a fresh database.
//
// Both sides start from the file on disk and end with every row committed: ours reads the file,
// cleans nothing (no steps), checks the configuration, writes the source, its rows and its view
// in one transaction of the context store (WAL); sqlite3 starts, creates the table from the
// header row and inserts every row. Wall time of each, the source deleted and the database file
// removed between iterations with the timer stopped. Compare within one run, interleaved:
//
//   taskset -c 3 ./build/norva-context-data/norva_context_data_bench_import_file \
//       --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "norva-context-data/src/facade.hpp"
#include "norva-context-data/src/family.hpp"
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

BENCHMARK(BM_ContextImportFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Sqlite3ImportCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
