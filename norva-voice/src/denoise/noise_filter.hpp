// The noise filter of a voice call's microphone audio: 24 kHz 16-bit PCM chunks in, the same form
// out, through a noise suppressor working on 480-sample frames of 48 kHz audio (the samples are
// doubled by inserting midpoints, filtered, then halved by averaging pairs). Output audio
// trails the input by less than one frame, so a chunk may give fewer bytes than it had, or none.
//
// All filtering of the process runs on one worker thread, "norva-denoise", started by the first
// chunk filtered and kept for the life of the process; a call's filter state travels to it with
// each chunk and comes back with the result, so no two threads ever touch it at once. A worker
// that ends while it holds a chunk loses that chunk (the warning "the noise filter's worker
// stopped; a chunk of mic audio was dropped", a fresh state for the call) and the next chunk
// starts a new worker; where no thread can be started the chunk is filtered on the caller's
// thread. No failure of the filter reaches the call.
//
// Threads: the caller blocks until its chunk is filtered, without a time limit. The mutex of
// the worker registry is held only while a job is handed over (and a worker started).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "norva-voice/src/denoise/suppressor.hpp"

namespace norva::voice {

// One call's filter state.
struct NoiseFilterState {
  std::vector<float> pending;  // 48 kHz samples not yet filtered, fewer than 480 between chunks
  std::array<float, kSuppressorFrame> frame{};  // the suppressor's output for one frame
  std::unique_ptr<SuppressorStream> suppressor;
  float last = 0;                     // the previous 24 kHz input sample
  NoiseSuppressor* source = nullptr;  // what made `suppressor` (and makes a fresh state)
};

// A call's filter: a state, or none between the loss of one and the next chunk.
using NoiseFilterSlot = std::optional<NoiseFilterState>;

// A new state of the speexdsp suppressor, or of `suppressor`.
NoiseFilterState start_noise_filter();
NoiseFilterState start_noise_filter(NoiseSuppressor& suppressor);

// Filters one chunk with `state` on the calling thread; a last odd byte is ignored.
std::vector<uint8_t> denoise_frames(NoiseFilterState& state, std::span<const uint8_t> chunk);

// Starts `body` on a new detached thread; false when no thread can be started (the body then
// does not run).
using DenoiseThreadStarter = std::function<bool(std::function<void()> body)>;
// The real starter: a detached std::thread.
const DenoiseThreadStarter& default_denoise_thread_starter();

// Filters `chunk` on the worker with the slot's state (a new one when the slot is empty).
std::vector<uint8_t> run_denoise_worker(NoiseFilterSlot& slot, std::span<const uint8_t> chunk);
std::vector<uint8_t> run_denoise_worker(NoiseFilterSlot& slot, std::span<const uint8_t> chunk,
                                        const DenoiseThreadStarter& start_thread);

// The chunk itself when the call has no filter (`slot` null), else run_denoise_worker.
std::vector<uint8_t> feed_noise_filter(NoiseFilterSlot* slot, std::span<const uint8_t> chunk);

}  // namespace norva::voice
