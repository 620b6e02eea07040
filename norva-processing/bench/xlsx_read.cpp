// Reading a workbook of about 20 MB (1,000,000 cells: 100,000 rows of ten columns, texts and
// numbers, written by libxlsxwriter) into one CSV text per sheet, beside the peer xlsx2csv
// (Debian's package) converting the same file to CSV.
//
// Three runs: our tabulation inside this process (the archive inspection, the cell scan and
// the CSV writing), our tabulation as a process of its own (this program started again with
// --tabulate FILE OUT), and xlsx2csv as a process. The process runs report the peak resident
// memory of the child (maxrss_mb) and its processor time (child_cpu_s), measured by the kernel
// for that process alone (wall times suffer on a shared, loaded machine).
// `--write-workbook FILE` only writes the workbook (for profiling the child run).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <vector>

#include "cmake/bench_main.hpp"
#include "norva-processing/src/tabular.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string self_path;

void write_workbook(const fs::path& path) {
  lxw_workbook_options options = {
      .constant_memory = LXW_TRUE, .tmpdir = nullptr, .use_zip64 = LXW_FALSE};
  lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Loans");
  std::mt19937_64 rng(42);
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ,";
  char text[24];
  for (lxw_row_t r = 0; r < 100'000; ++r) {
    for (lxw_col_t c = 0; c < 10; ++c) {
      if (c % 2 == 0) {
        for (size_t i = 0; i + 1 < sizeof text; ++i)
          text[i] = kAlphabet[rng() % (sizeof kAlphabet - 1)];
        text[sizeof text - 1] = 0;
        worksheet_write_string(ws, r, c, text, nullptr);
      } else {
        worksheet_write_number(ws, r, c, static_cast<double>(rng() % 100'000'000) / 100.0, nullptr);
      }
    }
  }
  workbook_close(wb);
}

bool workbook_written = false;

const fs::path& workbook_path() {
  static const auto* path = [] {
    workbook_written = true;
    auto dir = fs::temp_directory_path() / fmt::format("norva-xlsx-bench-{}", ::getpid());
    fs::create_directories(dir);
    auto* p = new fs::path(dir / "book.xlsx");
    write_workbook(*p);
    return p;
  }();
  return *path;
}

std::vector<uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Children are started by a launcher forked when this program starts, while it is still small:
// a child's peak resident memory, as the kernel reports it, includes the memory of the
// process that started it, so the big process that generated and read the workbook must not
// be that one. The launcher reads NUL-separated argument lists (length first) and answers
// the child's exit status and peak resident memory in kilobytes.
struct Launcher {
  int to = -1;
  int from = -1;
};
Launcher launcher;

bool read_exact(int fd, void* out, size_t n) {
  auto* p = static_cast<char*>(out);
  while (n) {
    ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

[[noreturn]] void launcher_loop(int in, int out) {
  for (;;) {
    uint32_t size = 0;
    if (!read_exact(in, &size, sizeof size)) _exit(0);
    std::string packed(size, '\0');
    if (!read_exact(in, packed.data(), size)) _exit(0);
    std::vector<char*> args;
    for (size_t i = 0; i < packed.size(); i += std::strlen(packed.data() + i) + 1)
      args.push_back(packed.data() + i);
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int64_t result[3] = {-1, 0, 0};
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
      int status = 0;
      rusage usage{};
      wait4(pid, &status, 0, &usage);
      result[0] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      result[1] = usage.ru_maxrss;
      result[2] = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000 +
                  usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (::write(out, result, sizeof result) != sizeof result) _exit(1);
  }
}

void start_launcher() {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) throw std::runtime_error("pipe failed");
  if (fork() == 0) {
    ::close(down[1]);
    ::close(up[0]);
    launcher_loop(down[0], up[1]);
  }
  ::close(down[0]);
  ::close(up[1]);
  launcher = {down[1], up[0]};
}

struct ChildRun {
  double maxrss_mb = 0;
  double cpu_s = 0;  // user and system time of the child
};

// Runs a program to its end; answers its peak resident memory and its processor time.
ChildRun run_child(const std::vector<std::string>& argv) {
  std::string packed;
  for (const std::string& a : argv) packed.append(a.c_str(), a.size() + 1);
  uint32_t size = static_cast<uint32_t>(packed.size());
  if (::write(launcher.to, &size, sizeof size) != sizeof size ||
      ::write(launcher.to, packed.data(), packed.size()) != static_cast<ssize_t>(packed.size())) {
    throw std::runtime_error("launcher gone");
  }
  int64_t result[3];
  if (!read_exact(launcher.from, result, sizeof result)) throw std::runtime_error("launcher gone");
  if (result[0] != 0) throw std::runtime_error(argv[0] + " failed");
  return {static_cast<double>(result[1]) / 1024.0, static_cast<double>(result[2]) / 1e6};
}

void BM_NorvaTabulate_InProcess(benchmark::State& state) {
  const std::vector<uint8_t> bytes = read_all(workbook_path());
  size_t cells = 0;
  for (auto _ : state) {
    auto tables = norva::processing::tabulate_workbook_sheets(bytes);
    cells = tables.at(0).rows * tables.at(0).cols;
    benchmark::DoNotOptimize(tables);
  }
  state.counters["cells"] = static_cast<double>(cells);
  state.counters["file_mb"] = static_cast<double>(bytes.size()) / 1e6;
}

void BM_NorvaTabulate_Process(benchmark::State& state) {
  const fs::path out = workbook_path().parent_path() / "norva.csv";
  ChildRun run;
  for (auto _ : state) run = run_child({self_path, "--tabulate", workbook_path(), out});
  state.counters["maxrss_mb"] = run.maxrss_mb;
  state.counters["child_cpu_s"] = run.cpu_s;
}

// The floor of the process runs: the peak memory of a program that does nothing.
void BM_TrueProcess(benchmark::State& state) {
  ChildRun run;
  for (auto _ : state) run = run_child({"true"});
  state.counters["maxrss_mb"] = run.maxrss_mb;
}

void BM_Xlsx2csv_Process(benchmark::State& state) {
  const fs::path out = workbook_path().parent_path() / "peer.csv";
  ChildRun run;
  for (auto _ : state) run = run_child({"xlsx2csv", workbook_path(), out});
  state.counters["maxrss_mb"] = run.maxrss_mb;
  state.counters["child_cpu_s"] = run.cpu_s;
}

BENCHMARK(BM_NorvaTabulate_InProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_NorvaTabulate_Process)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Xlsx2csv_Process)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TrueProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The child run: tabulates FILE and writes every sheet's CSV to OUT.
int tabulate_once(const char* file, const char* out) {
  auto tables = norva::processing::tabulate_workbook_sheets(read_all(file));
  std::ofstream o(out, std::ios::binary);
  for (const auto& t : tables) o << t.text << '\n';
  return o ? 0 : 1;
}

// The program's two modes, or else the launcher, forked before anything grows the program.
std::optional<int> start(std::vector<char*>& args) {
  if (args.size() == 4 && std::strcmp(args[1], "--tabulate") == 0) {
    return tabulate_once(args[2], args[3]);
  }
  if (args.size() == 3 && std::strcmp(args[1], "--write-workbook") == 0) {
    write_workbook(args[2]);
    return 0;
  }
  start_launcher();
  self_path = fs::canonical("/proc/self/exe");
  return std::nullopt;
}

void after_run() {
  if (!workbook_written) return;
  std::error_code ignored;
  fs::remove_all(workbook_path().parent_path(), ignored);
}

const bool kRunSetUp = norva::bench::add_run_setup({.start = start, .after_run = after_run});

}  // namespace
