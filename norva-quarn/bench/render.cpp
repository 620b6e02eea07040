// Rendering every page of a 50-page file at 150 dpi to PNG, against pdftoppm (poppler) on the
// same file and resolution: one worker against one pdftoppm process, and all hardware threads
// against as many pdftoppm processes, each given a share of the pages. PNG encoding dominates
// both (pdftoppm compresses harder), so the rasterisation alone is compared too: PDFium into
// memory against pdftoppm writing raw PPM files. The engine's CPU time is the whole process's,
// its render workers included.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "norva-error/src/no_destructor.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-quarn/bench/bench_support.hpp"
#include "norva-quarn/src/pdfium.hpp"
#include "norva-quarn/src/render.hpp"

namespace {

using namespace norva::quarn;

constexpr int kPages = 50;
constexpr uint32_t kDpi = 150;

// The bytes are built by the first call and kept until the process ends. Workers of render_all may
// arrive here together; a function-local static is initialised once while the others wait, so they
// all read one copy.
const std::vector<uint8_t>& file() {
  static const norva::NoDestructor<std::vector<uint8_t>> pdf(bench::loan_file(kPages));
  return *pdf;
}

// The context keeps only a pointer to the variables, so they are a static of their own,
// initialised first and never destroyed.
const Context& context() {
  static const norva::NoDestructor<norva::platform::MapEnvironment> vars(
      norva::platform::MapEnvironment{{"NORVA_PDFIUM_LIB_PATH", NORVA_PDFIUM_TEST_LIB}});
  static const norva::NoDestructor<Context> ctx(
      Context{&*vars, norva::platform::default_env(), ""});
  return *ctx;
}

// hardware_concurrency() may return 0 when the number is unknown. Without the floor of 1,
// render_all would start no thread and the page shares below would divide by zero.
unsigned workers() { return std::max(1u, std::thread::hardware_concurrency()); }

// Renders all pages with `threads` workers taking the next page as they finish.
void render_all(unsigned threads) {
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      // fetch_add hands each page number, counted from 0, to one worker only. Every worker takes
      // one number past the end before it stops, so 8 workers leave the counter at 58.
      for (int page; (page = next.fetch_add(1)) < kPages;) {
        auto png = render_page(file(), static_cast<uint32_t>(page), kDpi, context());
        benchmark::DoNotOptimize(png);
      }
    });
  }
  // The workers hold a reference to the local counter, so all must finish before this returns.
  for (auto& t : pool) t.join();
}

void BM_Quarn_OneThread(benchmark::State& state) {
  for (auto _ : state) render_all(1);
  // The rate is kPages times the iterations over the elapsed time: 4 iterations in 10 seconds give
  // 20 pages/s.
  state.counters["pages/s"] =
      benchmark::Counter(kPages, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Pdftoppm_OneProcess(benchmark::State& state) {
  bench::Scratch scratch(file());
  const std::string dpi = std::to_string(kDpi);
  // Read just before the loop, so that the difference taken after it leaves out children of
  // earlier benchmarks.
  const double cpu = bench::children_cpu_seconds();
  for (auto _ : state)
    bench::run({"pdftoppm", "-r", dpi, "-png", scratch.file(), scratch.path("page")});
  state.counters["pages/s"] =
      benchmark::Counter(kPages, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["child_cpu_ms"] = benchmark::Counter((bench::children_cpu_seconds() - cpu) * 1e3,
                                                      benchmark::Counter::kAvgIterations);
}

void BM_Quarn_AllThreads(benchmark::State& state) {
  for (auto _ : state) render_all(workers());
  state.counters["pages/s"] =
      benchmark::Counter(kPages, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = workers();
}

void BM_Pdftoppm_AllProcesses(benchmark::State& state) {
  bench::Scratch scratch(file());
  const std::string dpi = std::to_string(kDpi);
  const int n = static_cast<int>(workers());
  for (auto _ : state) {
    std::vector<pid_t> children;
    for (int i = 0; i < n; ++i) {
      // Shares are inclusive, counted from 1, and meet without gap or overlap: with 8 processes
      // the first gets pages 1 to 6, the second 7 to 12 and the last 44 to 50.
      const int first = i * kPages / n + 1, last = (i + 1) * kPages / n;
      // With more processes than pages some shares are empty: for 64, the first would run from 1
      // to 0.
      if (first > last) continue;
      children.push_back(
          bench::spawn({"pdftoppm", "-r", dpi, "-png", "-f", std::to_string(first), "-l",
                        std::to_string(last), scratch.file(), scratch.path("page")}));
    }
    // Waiting starts only once all are spawned; waiting in the loop above would run them one after
    // another.
    for (pid_t pid : children) bench::wait_ok(pid, "pdftoppm");
  }
  state.counters["pages/s"] =
      benchmark::Counter(kPages, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["processes"] = n;
}

void BM_Quarn_RasterOnly(benchmark::State& state) {
  for (auto _ : state) {
    PdfiumHandle pdfium = load_pdfium(context());
    PdfiumDocument doc(pdfium, file());
    for (int page = 0; page < kPages; ++page) {
      // 8.5 by 11 inches at 150 dpi is 1275 by 1650 pixels. The size is written out, so a change
      // to kDpi must be repeated here.
      Pixels px = doc.render(page, 1275, 1650, context());
      benchmark::DoNotOptimize(px);
    }
  }
  state.counters["pages/s"] =
      benchmark::Counter(kPages, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Pdftoppm_Ppm(benchmark::State& state) {
  bench::Scratch scratch(file());
  const std::string dpi = std::to_string(kDpi);
  for (auto _ : state) bench::run({"pdftoppm", "-r", dpi, scratch.file(), scratch.path("page")});
  state.counters["pages/s"] =
      benchmark::Counter(kPages, benchmark::Counter::kIsIterationInvariantRate);
}

// The main thread mostly sits in join, so its own CPU time would miss the workers' share; the
// process's time includes it.
BENCHMARK(BM_Quarn_OneThread)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
// The work happens in a child process, so only wall-clock time can set the iteration count and the
// rates.
BENCHMARK(BM_Pdftoppm_OneProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Quarn_AllThreads)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_Pdftoppm_AllProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Quarn_RasterOnly)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_Pdftoppm_Ppm)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
