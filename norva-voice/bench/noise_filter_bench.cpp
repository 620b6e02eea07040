// 60 s of a noisy spoken sentence (espeak-ng and sox, made into a private temporary folder when
// the benchmark starts) through the noise filter in 20 ms chunks, as a voice call feeds it
// (feed_noise_filter: the hand-off to the norva-denoise worker and back, the upsampling and the
// downsampling included), beside speexdsp's speex_preprocess_run called directly on the same
// 48 kHz frames, in the same run. The filter should stay within 1.5x of the direct calls; the
// "min" rows are the best of the repetitions.
//
//   taskset -c 2 ./build/norva-voice/norva_voice_bench
//       --benchmark_filter='^BM_(FeedNoiseFilter|SpeexPreprocessRun)'
//       --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
//       --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cstring>

#include "norva-sqlite/tests/temp_dir.hpp"
#include "norva-voice/src/denoise/noise_filter.hpp"
#include "norva-voice/testing/speech.hpp"

namespace {

using norva::voice::kSuppressorFrame;

constexpr size_t kChunkBytes = 960;  // 20 ms at 24 kHz
constexpr size_t kSeconds = 60;

struct Audio {
  std::vector<uint8_t> pcm;         // 24 kHz
  std::vector<spx_int16_t> frames;  // the same at 48 kHz, as the filter hands it over
};

Audio make_audio() {
  norva::testing::TempDir dir;
  const std::vector<uint8_t> speech = norva::voice::testing::spoken_pcm(
      "The member asked about the payoff amount on the auto loan.", dir.path());
  const std::vector<uint8_t> noise = norva::voice::testing::white_noise_pcm(
      static_cast<double>(speech.size()) / 2 / norva::voice::testing::kPcmRate, 0.05, dir.path());
  const std::vector<uint8_t> noisy = norva::voice::testing::mix_pcm(speech, noise);
  Audio a;
  const size_t total = kSeconds * norva::voice::testing::kPcmRate * 2;
  while (a.pcm.size() < total) {
    a.pcm.insert(
        a.pcm.end(), noisy.begin(),
        noisy.begin() + static_cast<std::ptrdiff_t>(std::min(noisy.size(), total - a.pcm.size())));
  }
  float last = 0;
  for (size_t i = 0; i + 1 < a.pcm.size(); i += 2) {
    const auto s = static_cast<float>(
        static_cast<int16_t>(static_cast<uint16_t>(a.pcm[i] | (a.pcm[i + 1] << 8))));
    a.frames.push_back(static_cast<spx_int16_t>(std::lround((last + s) * 0.5F)));
    a.frames.push_back(static_cast<spx_int16_t>(s));
    last = s;
  }
  a.frames.resize(a.frames.size() / kSuppressorFrame * kSuppressorFrame);
  return a;
}

const Audio& audio() {
  static const Audio* a = new Audio(make_audio());
  return *a;
}

void BM_FeedNoiseFilter(benchmark::State& state) {
  const std::vector<uint8_t>& pcm = audio().pcm;
  for (auto _ : state) {
    norva::voice::NoiseFilterSlot slot = norva::voice::start_noise_filter();
    size_t out = 0;
    for (size_t at = 0; at < pcm.size(); at += kChunkBytes) {
      out += norva::voice::feed_noise_filter(&slot, {pcm.data() + at, kChunkBytes}).size();
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pcm.size()));
}

// The peer: speexdsp alone over the same frames, one state per pass.
void BM_SpeexPreprocessRun(benchmark::State& state) {
  const std::vector<spx_int16_t>& frames = audio().frames;
  std::vector<spx_int16_t> frame(kSuppressorFrame);
  for (auto _ : state) {
    SpeexPreprocessState* st =
        speex_preprocess_state_init(static_cast<int>(kSuppressorFrame), 48000);
    int on = 1;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    for (size_t at = 0; at < frames.size(); at += kSuppressorFrame) {
      std::memcpy(frame.data(), frames.data() + at, kSuppressorFrame * sizeof(spx_int16_t));
      speex_preprocess_run(st, frame.data());
    }
    benchmark::DoNotOptimize(frame.data());
    speex_preprocess_state_destroy(st);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * audio().pcm.size()));
}

double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_SpeexPreprocessRun)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", best);
BENCHMARK(BM_FeedNoiseFilter)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", best);

}  // namespace
