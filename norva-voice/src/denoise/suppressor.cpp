/*
 * Fits the speexdsp preprocessor to the filter's float frames: each frame is rounded to 16 bits,
 * run in place and turned back. A stream's preprocessor state carries over between frames, so each
 * call needs its own stream, fed in order.
 */
#include "norva-voice/src/denoise/suppressor.hpp"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "norva-error/src/no_destructor.hpp"

namespace norva::voice {

namespace {

constexpr int kSampleRate = 48000;

class SpeexStream final : public SuppressorStream {
 public:
  // If no state can be created the stream still works: filter then copies its input through
  // unchanged.
  SpeexStream()
      : state_(speex_preprocess_state_init(static_cast<int>(kSuppressorFrame), kSampleRate)) {
    if (state_ != nullptr) {
      int on = 1;
      speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DENOISE, &on);
    }
  }
  ~SpeexStream() override {
    if (state_ != nullptr) speex_preprocess_state_destroy(state_);
  }
  // A copy would destroy the same preprocessor state twice.
  SpeexStream(const SpeexStream&) = delete;
  SpeexStream& operator=(const SpeexStream&) = delete;

  void filter(std::span<const float, kSuppressorFrame> in,
              std::span<float, kSuppressorFrame> out) override {
    if (state_ == nullptr) {
      std::copy(in.begin(), in.end(), out.begin());
      return;
    }
    for (size_t i = 0; i < kSuppressorFrame; ++i) {
      // Clamped before narrowing, so 40000 becomes 32767 instead of wrapping to a negative sample.
      samples_[i] = static_cast<spx_int16_t>(std::clamp(std::lround(in[i]), -32768L, 32767L));
    }
    speex_preprocess_run(state_, samples_.data());
    for (size_t i = 0; i < kSuppressorFrame; ++i) out[i] = static_cast<float>(samples_[i]);
  }

 private:
  SpeexPreprocessState* state_;
  std::array<spx_int16_t, kSuppressorFrame> samples_{};
};

class SpeexSuppressor final : public NoiseSuppressor {
 public:
  std::unique_ptr<SuppressorStream> open() override { return std::make_unique<SpeexStream>(); }
};

}  // namespace

NoiseSuppressor& speexdsp_suppressor() {
  static NoDestructor<SpeexSuppressor> suppressor;
  return *suppressor;
}

}  // namespace norva::voice
