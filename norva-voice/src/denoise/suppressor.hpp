// The noise filter's suppressor keeps state per stream and cleans 480-sample frames of 48 kHz
// mono audio, passed in and out as floats on a 16-bit scale. Here it is
// speexdsp's preprocessor with its noise suppression on; tests put stubs in its place.
//
// Threads: a stream is used by one thread at a time (the noise filter moves it with its state);
// a suppressor makes streams on any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace norva::voice {

inline constexpr size_t kSuppressorFrame = 480;

// One stream's suppressor state; released with the object.
class SuppressorStream {
 public:
  virtual ~SuppressorStream() = default;
  // Filters one frame into `out` (any voice-activity answer of the suppressor is not used).
  virtual void filter(std::span<const float, kSuppressorFrame> in,
                      std::span<float, kSuppressorFrame> out) = 0;
};

class NoiseSuppressor {
 public:
  virtual ~NoiseSuppressor() = default;
  // A new stream state.
  virtual std::unique_ptr<SuppressorStream> open() = 0;
};

// speexdsp's preprocessor (speex_preprocess_state_init with 480 samples at 48000 Hz, noise
// suppression on): each frame is rounded and clamped into 16-bit samples, filtered in place and
// read back as floats. Where speexdsp cannot be loaded, frames pass through unchanged. The
// process's one instance, never destroyed.
NoiseSuppressor& speexdsp_suppressor();

}  // namespace norva::voice
