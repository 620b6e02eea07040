// Counting pages and cutting pages 11 to 30 out of a 50-page file, against the qpdf command on
// the same file. The command pays for starting a process each time: BM_Qpdf_Version measures
// that alone, so the difference is what the work itself costs it. The same work done directly
// with the qpdf library (lazy parsing, its own page helpers) shows what the engine's own checks
// cost: a split reads every object before it trusts a file, every open bounds the page tree, and
// a count reads every page not kept in an object stream, so that it finds the pages the survey and
// the split find.
// Counting pages and reading the document information also run on a 1,600-page file, where the
// command's start costs little beside the work.
#include <benchmark/benchmark.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-quarn/bench/bench_support.hpp"
#include "norva-quarn/src/metadata.hpp"
#include "norva-quarn/src/pages.hpp"

namespace {

using namespace norva::quarn;

const std::vector<uint8_t>& file() {
  static const norva::NoDestructor<std::vector<uint8_t>> pdf(bench::loan_file(50));
  return *pdf;
}

const std::vector<uint8_t>& large_file() {
  static const norva::NoDestructor<std::vector<uint8_t>> pdf(bench::loan_file(1600));
  return *pdf;
}

const std::vector<uint8_t>& file_of(const benchmark::State& state) {
  return state.range(0) == 50 ? file() : large_file();
}

const Context& context() {
  static const norva::NoDestructor<norva::platform::MapEnvironment> vars;
  static const norva::NoDestructor<Context> ctx(
      Context{&*vars, norva::platform::default_env(), ""});
  return *ctx;
}

void open_with_qpdf(QPDF& pdf) {
  pdf.setSuppressWarnings(true);
  pdf.processMemoryFile("bench", reinterpret_cast<const char*>(file().data()), file().size());
}

void BM_QpdfLibrary_CountPages(benchmark::State& state) {
  for (auto _ : state) {
    QPDF pdf;
    open_with_qpdf(pdf);
    benchmark::DoNotOptimize(QPDFPageDocumentHelper(pdf).getAllPages().size());
  }
}

void BM_QpdfLibrary_Split11To30(benchmark::State& state) {
  for (auto _ : state) {
    QPDF pdf;
    open_with_qpdf(pdf);
    QPDFPageDocumentHelper pages(pdf);
    std::vector<QPDFPageObjectHelper> all = pages.getAllPages();
    for (size_t i = 0; i < all.size(); ++i)
      if (i < 10 || i > 29) pages.removePage(all[i]);
    QPDFWriter w(pdf);
    w.setOutputMemory();
    w.setDecodeLevel(qpdf_dl_none);
    w.write();
    benchmark::DoNotOptimize(w.getBufferSharedPointer());
  }
}

void BM_Quarn_CountPages(benchmark::State& state) {
  const std::vector<uint8_t>& pdf = file_of(state);
  for (auto _ : state) benchmark::DoNotOptimize(count_pages(pdf, context()));
}

void BM_Quarn_ReadMetadata(benchmark::State& state) {
  const std::vector<uint8_t>& pdf = file_of(state);
  for (auto _ : state) benchmark::DoNotOptimize(read_metadata(pdf, context()));
}

void BM_Qpdf_ShowNpages(benchmark::State& state) {
  bench::Scratch scratch(file_of(state));
  const double cpu = bench::children_cpu_seconds();
  for (auto _ : state) bench::run({"qpdf", "--show-npages", scratch.file()});
  state.counters["child_cpu_us"] = benchmark::Counter((bench::children_cpu_seconds() - cpu) * 1e6,
                                                      benchmark::Counter::kAvgIterations);
}

void BM_Quarn_Split11To30(benchmark::State& state) {
  for (auto _ : state) {
    auto out = split_range(file(), 10, 29, context());
    benchmark::DoNotOptimize(out);
  }
}

void BM_Qpdf_Pages11To30(benchmark::State& state) {
  bench::Scratch scratch(file());
  for (auto _ : state)
    bench::run({"qpdf", scratch.file(), "--pages", scratch.file(), "11-30", "--",
                scratch.path("out.pdf")});
}

void BM_Qpdf_Version(benchmark::State& state) {
  for (auto _ : state) bench::run({"qpdf", "--version"});
}

BENCHMARK(BM_Quarn_CountPages)->Arg(50)->Arg(1600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Quarn_ReadMetadata)->Arg(50)->Arg(1600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QpdfLibrary_CountPages)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Qpdf_ShowNpages)->Arg(50)->Arg(1600)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Quarn_Split11To30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QpdfLibrary_Split11To30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Qpdf_Pages11To30)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Qpdf_Version)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
