// Opening a plugin file at the format's limits (64 skills, 4096 references, 16 MiB of skill
// content) beside `sha256sum` of the same file, in the same run. The open reads every row,
// hashes every reference and the canonical body, and checks the manifest and skills; it should
// stay within about three times of the plain hash of the file.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <array>
#include <filesystem>
#include <string>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-plugins/src/read.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace norva::plugins;

constexpr int kSkills = 64;
constexpr int kRefsPerSkill = 64;
constexpr size_t kRefBytes = 4000;  // 4096 references, about 16 MB

const fs::path& plugin_path() {
  static const auto* path = [] {
    auto* dir = new norva::testing::TempDir;  // lives for the whole run
    PluginContent content;
    content.manifest =
        norva::json::parse_params<PluginManifest>(R"({"key":"bench","name":"Bench"})");
    content.grants = {"read_file", "search"};
    for (int s = 0; s < kSkills; ++s) {
      PluginSkill skill{"skill-" + std::to_string(s),
                        "A skill of the benchmark",
                        std::string(2000, 'b'),
                        {"read_file"},
                        {}};
      for (int r = 0; r < kRefsPerSkill; ++r) {
        std::string bytes(kRefBytes, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
          bytes[i] = static_cast<char>((i * 31 + static_cast<size_t>(r) * 7 + s) & 0xff);
        skill.refs.push_back({"refs/r" + std::to_string(r) + ".bin", std::move(bytes)});
      }
      content.skills.push_back(std::move(skill));
    }
    auto* out = new fs::path(dir->path() / "bench.norvapl");
    write_plugin_file(std::move(content), *out, norva::platform::default_env());
    return out;
  }();
  return *path;
}

void BM_OpenPluginFile(benchmark::State& state) {
  const fs::path& path = plugin_path();
  for (auto _ : state) {
    PluginFile file = open_plugin_file(path, {});
    benchmark::DoNotOptimize(file.skills.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(path)));
  state.counters["file_MiB"] = static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_OpenPluginFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the coreutils program hashing the same file, as a child process (wall time, since
// the child's CPU time is not the benchmark's).
void BM_Sha256sum(benchmark::State& state) {
  const fs::path& path = plugin_path();
  const std::string command = "sha256sum '" + path.string() + "'";
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      state.SkipWithError("popen failed");
      return;
    }
    std::array<char, 128> line{};
    const size_t read = fread(line.data(), 1, line.size(), pipe);
    if (pclose(pipe) != 0 || read < 64) {
      state.SkipWithError("sha256sum failed");
      return;
    }
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(path)));
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
