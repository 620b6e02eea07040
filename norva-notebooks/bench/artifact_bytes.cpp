// A 10 MiB artifact saved, then read back as bytes, beside its floor and a plain file in the
// same run:
//   SaveBase64ThenBytes  callJson artifacts.save with contentBase64, then callBytesJson
//                        artifacts.bytes (the routes the desktop application uses)
//   SaveThenBytes        the facade's save with the bytes as they are, then callBytesJson
//                        artifacts.bytes: the same without the Base64 text and its JSON
//   BareSqliteFloor      the save's own commit on bare SQLite in the same notebook file, then
//                        the content read back (norva-notebook-file/bench/content_floor.hpp):
//                        the floor the two routes above are measured against
//   Base64Decode         decoding the 10 MiB as Base64 text alone
//   PlainFile            write the bytes to a new file, fsync, close, read it back (information:
//                        one sync where a commit in the rollback journal makes four)
// Each iteration deletes what it wrote outside the timing. Compare within one run, pinned:
//
//   taskset -c 3 ./build/norva-notebooks/norva_notebooks_bench
//       --benchmark_filter='^BM_(Save|BareSqliteFloor|Base64Decode|PlainFile)'
//       --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
// (one command line)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "cmake/bench_main.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-dispatch/src/router.hpp"
#include "norva-notebook-file/bench/content_floor.hpp"
#include "norva-notebooks/src/artifacts/facade.hpp"
#include "norva-notebooks/src/artifacts/family.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-notebooks/tests/test_kit.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace {

constexpr size_t kSize = 10 * 1024 * 1024;

struct Workspace {
  norva::testing::TempDir dir;
  std::shared_ptr<norva::sdk::NorvaKit> kit;
  std::string notebook_id;
  std::string db_path;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kSize);
  std::string base64;

  Workspace() {
    kit = norva::notebooks::testing::open_index_only_kit(dir.path());
    const auto created = norva::notebooks::NotebooksService(*kit).create("Bench", std::nullopt);
    notebook_id = created.id;
    db_path = created.db_path;
    uint32_t x = 12345;
    for (uint8_t& b : bytes) {
      x = x * 1664525 + 1013904223;
      b = static_cast<uint8_t>(x >> 24);
    }
    base64 = norva::crypto::base64_encode(bytes);
  }
};

Workspace* g = nullptr;  // made before the run and removed after it (kRunSetUp)

const norva::dispatch::FamilyTable* const kFamilies[] = {&norva::notebooks::kArtifactsFamily};

std::string id_params() {
  return R"({"notebookId":")" + g->notebook_id + R"(","artifactId":"blob"})";
}

void read_back(benchmark::State& state) {
  auto outcome = norva::dispatch::route_bytes(kFamilies, *g->kit, "artifacts.bytes", id_params());
  if (!outcome.reply || outcome.reply->bytes.size() != kSize) state.SkipWithError("no bytes");
  benchmark::DoNotOptimize(outcome);
}

void remove_blob() {
  norva::notebooks::delete_notebook_artifact(norva::notebooks::item_handle(
      norva::notebooks::bind_notebook_handle(*g->kit, g->notebook_id), "blob"));
}

void BM_SaveBase64ThenBytes(benchmark::State& state) {
  const std::string params = R"({"notebookId":")" + g->notebook_id +
                             R"(","input":{"id":"blob","provenance":"source","type":"upload",)"
                             R"("mimeType":"application/octet-stream"},"contentBase64":")" +
                             g->base64 + R"("})";
  for (auto _ : state) {
    auto saved = norva::dispatch::route_json(kFamilies, *g->kit, "artifacts.save", params);
    if (!saved.ok()) state.SkipWithError("save failed");
    read_back(state);
    state.PauseTiming();
    remove_blob();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_SaveThenBytes(benchmark::State& state) {
  for (auto _ : state) {
    norva::notebooks::SaveArtifactInput input;
    input.id = "blob";
    input.type = "upload";
    input.mime_type = "application/octet-stream";
    input.content = g->bytes;
    norva::notebooks::save_notebook_artifact(
        norva::notebooks::bind_notebook_handle(*g->kit, g->notebook_id), std::move(input),
        norva::platform::default_env());
    read_back(state);
    state.PauseTiming();
    remove_blob();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_BareSqliteFloor(benchmark::State& state) {
  const norva::bench::FloorWrite write{"save", g->db_path,      g->notebook_id,
                                       "blob", g->bytes.data(), g->bytes.size()};
  for (auto _ : state) {
    norva::bench::write_route(write);
    benchmark::DoNotOptimize(norva::bench::read_back(write));
    state.PauseTiming();
    remove_blob();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_Base64Decode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(norva::crypto::base64_decode(g->base64));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_PlainFile(benchmark::State& state) {
  const std::string path = g->dir.file("plain.bin");
  std::vector<uint8_t> back(kSize);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (::write(fd, g->bytes.data(), kSize) != static_cast<ssize_t>(kSize))
      state.SkipWithError("write");
    ::fsync(fd);
    ::close(fd);
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> read(kSize);
    if (::read(in, read.data(), kSize) != static_cast<ssize_t>(kSize)) state.SkipWithError("read");
    ::close(in);
    benchmark::DoNotOptimize(read);
    state.PauseTiming();
    ::unlink(path.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

BENCHMARK(BM_SaveBase64ThenBytes)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SaveThenBytes)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_BareSqliteFloor)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFile)->Unit(benchmark::kMillisecond)->MinTime(2);

const bool kRunSetUp = norva::bench::add_run_setup({
    .before_run = [] { g = new Workspace; },
    .after_run =
        [] {
          delete g;
          g = nullptr;
        },
});

}  // namespace
