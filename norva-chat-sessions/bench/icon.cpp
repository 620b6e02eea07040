// The icon pipeline (data URL in, 128 × 128 PNG out) on a 4000 × 3000 JPEG, beside the
// `vipsthumbnail` program making a 128 × 128 centre crop of the same file, in the same run. The
// program's time includes starting it and writing its PNG; ours includes the Base64 decoding.
// Without `vipsthumbnail` on the path its benchmark reports an error and ours still runs. The
// same thumbnail operation run in this process shows the program's start-up apart.
#include <benchmark/benchmark.h>
#include <vips/vips8>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "norva-chat-sessions/src/assistants/icon.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-quarn/src/image.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// A photograph-like 4000 × 3000 JPEG (smooth gradients with some texture), kept as a file and
// as the data URL of it.
struct Fixture {
  norva::testing::TempDir dir;
  std::string jpeg_path = dir.file("photo.jpg");
  std::string out_path = dir.file("thumb.png");
  std::string data_url;
  std::vector<uint8_t> jpeg;

  Fixture() {
    norva::quarn::ensure_vips();
    std::vector<uint8_t> px(size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* p = &px[(size_t(y) * kWidth + x) * 3];
        p[0] = static_cast<uint8_t>(x * 255 / kWidth);
        p[1] = static_cast<uint8_t>(y * 255 / kHeight);
        p[2] = static_cast<uint8_t>(((x / 40 + y / 40) % 2) * 60 + 100);
      }
    }
    vips::VImage image =
        vips::VImage::new_from_memory(px.data(), px.size(), kWidth, kHeight, 3, VIPS_FORMAT_UCHAR);
    void* buffer = nullptr;
    size_t size = 0;
    image.write_to_buffer(".jpg[Q=85]", &buffer, &size);
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
    g_free(buffer);
    std::ofstream(jpeg_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    data_url = "data:image/jpeg;base64," + norva::crypto::base64_encode(bytes);
    jpeg = std::move(bytes);
  }
};

Fixture& fixture() {
  static norva::NoDestructor<Fixture> f;
  return *f;
}

void BM_IconPipeline(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto result = norva::chat_sessions::validate_assistant_icon(f.data_url);
    if (std::holds_alternative<std::string>(result)) {
      state.SkipWithError(std::get<std::string>(result).c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.counters["jpeg_bytes"] = static_cast<double>(std::filesystem::file_size(f.jpeg_path));
}
BENCHMARK(BM_IconPipeline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Vipsthumbnail(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string command = "vipsthumbnail '" + f.jpeg_path +
                              "' -s 128x128 --smartcrop centre -o '" + f.out_path +
                              "' >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("vipsthumbnail failed or is not installed");
      return;
    }
  }
}
BENCHMARK(BM_Vipsthumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same operation as the program, in this process: no start-up, the same reduction and crop,
// PNG out.
void BM_VipsThumbnailInProcess(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    VipsBlob* blob = vips_blob_new(nullptr, f.jpeg.data(), f.jpeg.size());
    vips::VImage thumb = vips::VImage::thumbnail_buffer(
        blob, 128,
        vips::VImage::option()->set("height", 128)->set("crop", VIPS_INTERESTING_CENTRE));
    void* buffer = nullptr;
    size_t size = 0;
    thumb.write_to_buffer(".png", &buffer, &size);
    g_free(buffer);
    vips_area_unref(VIPS_AREA(blob));
    benchmark::DoNotOptimize(size);
  }
}
BENCHMARK(BM_VipsThumbnailInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
