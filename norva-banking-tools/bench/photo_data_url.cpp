// Five listing photos of 3000 × 2000 turned into card photos by photo_data_url (header check,
// shrink-on-load, Lanczos3 to 400 wide, JPEG at 55, Base64) beside libvips' own
// vips_thumbnail_buffer to 400 wide and a JPEG save at quality 55 of the same bytes, in the same
// run. The photos are made once, at the start, as noisy, blurred JPEGs of quality 90. Run pinned
// to one CPU, interleaved, and compare the best of the repetitions:
//
//   taskset -c 2 ./build/norva-banking-tools/norva_banking_tools_bench
//       --benchmark_filter='^BM_(PhotoDataUrl|VipsThumbnailBuffer)'
//       --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
// (one command line).
#include <benchmark/benchmark.h>
#include <vips/vips8>

#include <string>
#include <vector>

#include "norva-banking-tools/src/vehicle.hpp"
#include "norva-quarn/src/image.hpp"

namespace {

constexpr int kPhotos = 5;

const std::vector<std::vector<uint8_t>>& photos() {
  static const auto* made = [] {
    auto* out = new std::vector<std::vector<uint8_t>>;
    norva::quarn::ensure_vips();
    for (int i = 0; i < kPhotos; ++i) {
      vips::VImage noise = vips::VImage::gaussnoise(
          3000, 2000, vips::VImage::option()->set("mean", 128.0)->set("sigma", 30.0 + i));
      vips::VImage rgb =
          noise.bandjoin({noise.rot180(), noise.flip(VIPS_DIRECTION_HORIZONTAL)})
              .gaussblur(1.5)
              .cast(VIPS_FORMAT_UCHAR)
              .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
      void* buffer = nullptr;
      size_t size = 0;
      rgb.write_to_buffer(".jpg", &buffer, &size, vips::VImage::option()->set("Q", 90));
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      out->emplace_back(bytes, bytes + size);
      g_free(buffer);
    }
    return out;
  }();
  return *made;
}

void BM_PhotoDataUrl(benchmark::State& state) {
  const auto& p = photos();
  for (auto _ : state) {
    size_t bytes = 0;
    for (const std::vector<uint8_t>& photo : p) {
      bytes += norva::banking_tools::photo_data_url(photo).value_or("").size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["photos"] = kPhotos;
}

void BM_VipsThumbnailBuffer(benchmark::State& state) {
  const auto& p = photos();
  for (auto _ : state) {
    size_t bytes = 0;
    for (const std::vector<uint8_t>& photo : p) {
      VipsImage* thumb = nullptr;
      if (vips_thumbnail_buffer(const_cast<uint8_t*>(photo.data()), photo.size(), &thumb, 400,
                                nullptr) != 0) {
        state.SkipWithError("vips_thumbnail_buffer failed");
        return;
      }
      void* buffer = nullptr;
      size_t size = 0;
      const int failed = vips_jpegsave_buffer(thumb, &buffer, &size, "Q", 55, nullptr);
      g_object_unref(thumb);
      if (failed != 0) {
        state.SkipWithError("vips_jpegsave_buffer failed");
        return;
      }
      bytes += size;
      g_free(buffer);
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["photos"] = kPhotos;
}

BENCHMARK(BM_PhotoDataUrl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsThumbnailBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
