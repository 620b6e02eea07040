// Page images of a 100-page staged PDF. Cold: render_page_images on a notebook without images
// (render, encode and store every page) beside pdftoppm writing the same JPEGs (150 dpi, longest
// edge 780) from the same file. Warm: render_page_images on a notebook that has every image
// (the staged file's bytes read, its pages counted, one lookup per page) beside one SELECT of
// the 100 page-image ids on the same file.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>

#include "norva-error/src/no_destructor.hpp"
#include "norva-notebooks/src/processing/page_image_render.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-processing/src/quarn_jobs.hpp"
#include "norva-quarn/bench/bench_support.hpp"

namespace {

using namespace norva;
using notebooks::ProcessingHandle;

constexpr int kPages = 100;

// The PDF is built on the first call and kept for the rest of the run. Each benchmark here that
// uses it calls this before its timed loop, so building it is not measured.
const std::vector<uint8_t>& file() {
  static const NoDestructor<std::vector<uint8_t>> pdf(quarn::bench::loan_file(kPages));
  return *pdf;
}

const quarn::Context& context() {
  // The context below keeps a pointer to this map, so the map has to be made first and live at
  // least as long.
  static const NoDestructor<platform::MapEnvironment> vars(
      platform::MapEnvironment{{"NORVA_PDFIUM_LIB_PATH", NORVA_PDFIUM_TEST_LIB}});
  static const NoDestructor<quarn::Context> ctx(
      quarn::Context{&*vars, platform::default_env(), ""});
  return *ctx;
}

// A notebook file in the scratch folder holding the file as staged PDF "f1".
ProcessingHandle staged_notebook(const std::string& path) {
  // The cold benchmark passes the same path on each iteration; without the removal, images stored
  // by the previous one would still be there to be reused.
  std::filesystem::remove(path);
  ProcessingHandle handle{"nb",
                          notebook_file::NotebookDb::open(path, norva::platform::default_env())};
  const notebook_file::ArtifactRow row{.id = "f1",
                                       .notebook_id = "nb",
                                       .provenance = "source",
                                       .artifact_type = "uploaded-file",
                                       .mime_type = "application/pdf",
                                       .created_at = "t0"};
  notebooks::store_new_artifact(handle, row, file(), {});
  return handle;
}

notebooks::PageImageRenderStats render(ProcessingHandle& handle) {
  return notebooks::render_page_images(handle, std::nullopt, processing::page_render_options(),
                                       context());
}

void BM_RenderPageImages_Cold(benchmark::State& state) {
  quarn::bench::Scratch scratch(file());
  const std::string path = scratch.path("cold.norvanb");
  for (auto _ : state) {
    state.PauseTiming();
    // Held in an optional so that the notebook can be closed at a chosen point, while the timer is
    // stopped.
    std::optional<ProcessingHandle> handle(staged_notebook(path));
    state.ResumeTiming();
    // A page counted as reused instead of rendered makes this fall short, so the check also proves
    // that the notebook started without images.
    if (render(*handle).rendered != kPages) state.SkipWithError("pages not rendered");
    state.PauseTiming();
    // Closed before the next iteration removes the file at this path.
    handle.reset();
    state.ResumeTiming();
  }
  // The constant is multiplied by the iteration count and divided by the elapsed time: 4
  // iterations in 2 seconds report 100 * 4 / 2 = 200 pages/s.
  state.counters["pages/s"] =
      benchmark::Counter(kPages, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Pdftoppm_Jpeg(benchmark::State& state) {
  quarn::bench::Scratch scratch(file());
  for (auto _ : state)
    quarn::bench::run({"pdftoppm", "-jpeg", "-r", "150", "-scale-to", "780", scratch.file(),
                       scratch.path("page")});
  state.counters["pages/s"] =
      benchmark::Counter(kPages, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RenderPageImages_Warm(benchmark::State& state) {
  quarn::bench::Scratch scratch(file());
  ProcessingHandle handle = staged_notebook(scratch.path("warm.norvanb"));
  // Stores all the images before timing starts, so that each timed call finds them.
  render(handle);
  for (auto _ : state) {
    if (render(handle).reused != kPages) state.SkipWithError("pages not reused");
  }
}

void BM_SelectPageIds(benchmark::State& state) {
  quarn::bench::Scratch scratch(file());
  const std::string path = scratch.path("select.norvanb");
  {
    // The scope closes the notebook before the bare connection opens the same file.
    ProcessingHandle handle = staged_notebook(path);
    render(handle);
  }
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT id FROM artifacts WHERE type = 'page-image' AND parent_id = ?1",
                     -1, &select, nullptr);
  for (auto _ : state) {
    // SQLITE_STATIC makes SQLite keep the pointer without copying, which a string literal allows.
    sqlite3_bind_text(select, 1, "f1", -1, SQLITE_STATIC);
    int rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(select, 0));
      ++rows;
    }
    // SQLite refuses to bind to a statement that has been stepped and not reset, so this must come
    // before the next iteration's bind.
    sqlite3_reset(select);
    if (rows != kPages) state.SkipWithError("ids not found");
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
}

BENCHMARK(BM_RenderPageImages_Cold)->Unit(benchmark::kMillisecond)->UseRealTime();
// pdftoppm works in a child process, whose CPU time the benchmark's own CPU clock would miss; wall
// time keeps it comparable with the cold render.
BENCHMARK(BM_Pdftoppm_Jpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderPageImages_Warm)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SelectPageIds)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
