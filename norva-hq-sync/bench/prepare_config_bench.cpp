// Unpacking a 64 MiB config artifact: prepare_config_database beside `tar -xf` of the same file,
// in the same run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "cmake/bench_main.hpp"
#include "norva-hq-sync/src/artifact.hpp"
#include "norva-hq-sync/testing/fake_hq.hpp"
#include "norva-platform/src/env.hpp"

namespace {

namespace fs = std::filesystem;

// The same archive in two forms: the bytes in memory for prepare_config_database and the file on
// disk for tar.
struct Artifact {
  fs::path root;
  fs::path file;
  std::string bytes;
};

// Lets the clean-up tell whether the archive was built without calling artifact(), which would
// build it.
bool artifact_written = false;

const Artifact& artifact() {
  // Built once, on first use, and never deleted, so the reference stays valid for the clean-up
  // too.
  static const Artifact* a = [] {
    artifact_written = true;
    auto* out = new Artifact;
    out->root = fs::temp_directory_path() / ("norva-config-bench-" + std::to_string(::getpid()));
    fs::create_directories(out->root);
    std::string db(64u << 20, '\0');
    // The fixed seed gives the same 64 MiB, 8,388,608 words of eight bytes, on every run.
    std::mt19937_64 rng(7);
    for (size_t i = 0; i + 8 <= db.size(); i += 8) {
      const uint64_t v = rng();
      std::memcpy(db.data() + i, &v, 8);
    }
    out->bytes = norva::hq_sync::testing::make_tar({{"config/catalog.norvadb", db}});
    out->file = out->root / "config.tar";
    std::ofstream(out->file, std::ios::binary)
        .write(out->bytes.data(), static_cast<std::streamsize>(out->bytes.size()));
    return out;
  }();
  return *a;
}

void BM_PrepareConfigDatabase(benchmark::State& state) {
  const Artifact& a = artifact();
  const fs::path temp = a.root / "prepare";
  for (auto _ : state) {
    const fs::path db =
        norva::hq_sync::prepare_config_database(temp, a.bytes, norva::platform::default_env());
    benchmark::DoNotOptimize(db);
    state.PauseTiming();
    // The database lies directly in the folder made for this call, so removing its parent clears
    // that folder. This happens with the clock stopped.
    fs::remove_all(db.parent_path());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.bytes.size()));
}

void BM_TarExtract(benchmark::State& state) {
  const Artifact& a = artifact();
  const fs::path out = a.root / "tar";
  const std::string command = "tar -xf '" + a.file.string() + "' -C '" + out.string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    // tar does not create the directory named by -C, so it has to exist before the timed part.
    fs::create_directories(out);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("tar failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.bytes.size()));
}

// Wall-clock time, because tar runs in a child process whose CPU time would not be counted here.
BENCHMARK(BM_PrepareConfigDatabase)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TarExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

const bool kRunSetUp = norva::bench::add_run_setup({.after_run = [] {
  if (!artifact_written) return;
  std::error_code ignored;
  fs::remove_all(artifact().root, ignored);
}});

}  // namespace
