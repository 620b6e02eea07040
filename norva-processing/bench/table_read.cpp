// Reading a delimited file of about 50 MB (500,000 records of eight fields: identifiers, names,
// amounts, dates, a status and a quoted note holding commas and doubled quotes) into a table,
// beside Python's csv module reading the same file into a list of rows.
//
// Both sides read the file from disk and keep every row. Python's time is measured inside its
// own process around the reading alone (interpreter start-up left out) and handed back as the
// iteration time; ours is the wall time of read_table and the file read in this process.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "norva-processing/src/table_reader.hpp"

namespace {

namespace fs = std::filesystem;

void write_csv(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 rng(7);
  static constexpr const char* kStatus[] = {"open", "closed", "pending", "charged off"};
  static constexpr const char* kNames[] = {"Ann Lee", "Bo Smith", "Carla Díaz", "Dev Patel",
                                           "Eve O'Neil"};
  out << "Loan Number,Member Name,Loan Amount,Balance,Created Date,Status,Branch,Note\n";
  for (int i = 0; out.tellp() < 50'000'000; ++i) {
    out << fmt::format(
        "LN{:08},{},{}.{:02},{}.{:02},2024-{:02}-{:02},{},B{:03},\"call back, ask for \"\"{}\"\" "
        "before {}\"\n",
        i, kNames[rng() % 5], rng() % 90'000 + 1'000, rng() % 100, rng() % 90'000, rng() % 100,
        rng() % 12 + 1, rng() % 28 + 1, kStatus[rng() % 4], rng() % 400, kNames[rng() % 5],
        rng() % 12 + 1);
  }
}

const fs::path& csv_path() {
  static const auto* path = [] {
    auto dir = fs::temp_directory_path() / fmt::format("norva-table-bench-{}", ::getpid());
    fs::create_directories(dir);
    auto* p = new fs::path(dir / "loans.csv");
    write_csv(*p);
    return p;
  }();
  return *path;
}

std::vector<uint8_t> read_all(const fs::path& path) {
  std::vector<uint8_t> bytes(fs::file_size(path));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void BM_NorvaReadTable(benchmark::State& state) {
  size_t rows = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> bytes = read_all(csv_path());
    std::vector<norva::processing::TableSheet> sheets =
        norva::processing::read_table(bytes, "loans.csv");
    rows = sheets.at(0).rows.size();
    benchmark::DoNotOptimize(sheets);
    // Python's time leaves the freeing of its rows out; so does ours.
    state.PauseTiming();
    sheets.clear();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["file_mb"] = static_cast<double>(fs::file_size(csv_path())) / 1e6;
}

void BM_PythonCsv(benchmark::State& state) {
  const std::string command = fmt::format(
      "python3 -c 'import csv, sys, time\n"
      "t = time.perf_counter()\n"
      "with open(sys.argv[1], newline=\"\", encoding=\"utf-8\") as f: rows = list(csv.reader(f))\n"
      "print(time.perf_counter() - t, len(rows))' '{}'",
      csv_path().string());
  double rows = 0;
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    double seconds = -1;
    if (!pipe || std::fscanf(pipe, "%lf %lf", &seconds, &rows) != 2 || ::pclose(pipe) != 0) {
      state.SkipWithError("python3 did not read the file");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["rows"] = rows;
}

BENCHMARK(BM_NorvaReadTable)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PythonCsv)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
