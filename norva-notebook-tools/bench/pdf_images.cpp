// Preparing 20 photos of 4000 × 3000 for render_pdf (decode, box reduction to 3200, Lanczos3 to
// 1600, JPEG at 85) beside `vipsthumbnail --size 1600` of Debian's libvips-tools on the same
// files, in the same run. The photos are made once, at the start, as noisy, blurred JPEGs of
// quality 90 (about the entropy of a phone photo). Run pinned to one CPU, interleaved:
//
//   taskset -c 2 ./build/norva-notebook-tools/norva_notebook_tools_bench
//       --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// (one command line).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips8>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "norva-notebook-tools/src/pdf_image.hpp"

// BM_Vipsthumbnail passes this on so that the child process inherits the environment of the
// benchmark.
extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kPhotos = 20;

struct Photos {
  fs::path dir;
  std::vector<fs::path> files;
};

// The first caller pays for making the photos; the function-local static then returns the same
// set. Both benchmarks call this ahead of their loops, so that work stays out of the measured
// time.
const Photos& photos() {
  static const Photos* made = [] {
    auto* p = new Photos;
    p->dir = fs::temp_directory_path() / ("norva-pdf-bench-" + std::to_string(getpid()));
    fs::create_directories(p->dir);
    norva::quarn::ensure_vips();
    for (int i = 0; i < kPhotos; ++i) {
      // Sigma rises from 30 to 49 over the 20 photos, so they differ in how much detail they hold.
      vips::VImage noise = vips::VImage::gaussnoise(
          4000, 3000, vips::VImage::option()->set("mean", 128.0)->set("sigma", 30.0 + i));
      // Turning and mirroring one noise image gives three unlike bands, where three equal ones
      // would be grey. The final copy labels the pixels as sRGB and converts nothing.
      vips::VImage rgb =
          noise.bandjoin({noise.rot180(), noise.flip(VIPS_DIRECTION_HORIZONTAL)})
              .gaussblur(1.5)
              .cast(VIPS_FORMAT_UCHAR)
              .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
      const fs::path file = p->dir / ("photo-" + std::to_string(i) + ".jpg");
      rgb.jpegsave(file.c_str(), vips::VImage::option()->set("Q", 90));
      p->files.push_back(file);
    }
    // The set is never deleted, so this handler can still read its folder name at exit.
    std::atexit([] { fs::remove_all(photos().dir); });
    return p;
  }();
  return *made;
}

std::vector<uint8_t> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One iteration covers the whole set and reads the files inside the timing, as the child process
// of BM_Vipsthumbnail must do too.
void BM_PrepareForRenderPdf(benchmark::State& state) {
  const Photos& p = photos();
  for (auto _ : state) {
    size_t bytes = 0;
    for (const fs::path& file : p.files)
      bytes += norva::notebook_tools::prepare_pdf_image(read_file(file)).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["photos"] = kPhotos;
}

void BM_Vipsthumbnail(benchmark::State& state) {
  const Photos& p = photos();
  const fs::path out = p.dir / "thumbs";
  fs::create_directories(out);
  // vipsthumbnail fills %s with the base name of each input, and 4000 × 3000 fitted to 1600 gives
  // 1600 × 1200.
  std::vector<std::string> args = {"vipsthumbnail", "--size", "1600", "-o",
                                   (out / "%s.jpg[Q=85]").string()};
  for (const fs::path& file : p.files) args.push_back(file.string());
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not grow or change from here on.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "vipsthumbnail", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("vipsthumbnail could not be started");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("vipsthumbnail failed");
      return;
    }
  }
  state.counters["photos"] = kPhotos;
}

// Wall time is needed for a fair pair: the CPU time of this process would leave out what the
// spawned child does.
BENCHMARK(BM_PrepareForRenderPdf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vipsthumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
