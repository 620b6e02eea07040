/*
 * Cleans a call's microphone chunks on one shared thread while the caller waits.
 * run_denoise_worker moves the call's state out of its slot into a job with a promise and waits on
 * the future; the worker runs denoise_frames and answers with state and bytes. A job destroyed
 * unanswered breaks its promise, which is how the caller learns that the worker ended. The
 * registry's lock is taken before a queue's, and the worker takes only the queue's, so the two
 * cannot deadlock.
 */
#include "norva-voice/src/denoise/noise_filter.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "norva-error/src/no_destructor.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::voice {

namespace {

constexpr std::string_view kLogTarget = "norva_sdk::voice";

struct DenoiseReply {
  NoiseFilterState state;
  std::vector<uint8_t> bytes;
};

struct DenoiseJob {
  std::vector<uint8_t> chunk;
  NoiseFilterState state;
  std::promise<DenoiseReply> reply;
};

// The job channel of one worker. `open` is false once its worker has ended.
struct JobQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<DenoiseJob> jobs;
  bool open = true;
};

// Hands the job over; it stays with the caller when the worker has ended.
bool send_job(JobQueue& queue, DenoiseJob& job) {
  {
    // Test and push share one lock; otherwise a job could land after the ending worker emptied the
    // queue, and its caller would wait forever.
    const std::lock_guard lock(queue.mutex);
    if (!queue.open) return false;
    queue.jobs.push_back(std::move(job));
  }
  queue.ready.notify_one();
  return true;
}

void worker_loop(const std::shared_ptr<JobQueue>& queue) {
  pthread_setname_np(pthread_self(), "norva-denoise");
  for (;;) {
    DenoiseJob job;
    {
      std::unique_lock lock(queue->mutex);
      queue->ready.wait(lock, [&] { return !queue->jobs.empty(); });
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
    }
    try {
      // Filtering runs without the lock, so other calls can queue meanwhile. The bytes must be
      // ready before the state is moved into the reply.
      std::vector<uint8_t> bytes = denoise_frames(job.state, job.chunk);
      job.reply.set_value(DenoiseReply{std::move(job.state), std::move(bytes)});
    } catch (...) {
      // The worker ends: its job and those waiting go without a reply, and the next chunk
      // starts a new worker.
      std::deque<DenoiseJob> dropped;
      {
        // Closing and emptying happen under one lock, so no job slips in between. The dropped jobs
        // are destroyed after it is released, which wakes their callers.
        const std::lock_guard lock(queue->mutex);
        queue->open = false;
        dropped.swap(queue->jobs);
      }
      return;
    }
  }
}

// The one worker of the process: the sending end of its job channel, none until the first chunk.
struct WorkerRegistry {
  std::mutex mutex;
  std::shared_ptr<JobQueue> sender;
};

WorkerRegistry& registry() {
  static NoDestructor<WorkerRegistry> r;
  return *r;
}

// Sends the job to the worker, starting one when there is none or it has ended; false (the job
// still in hand) when no thread could be started.
bool hand_to_worker(DenoiseJob& job, const DenoiseThreadStarter& start_thread) {
  WorkerRegistry& r = registry();
  const std::lock_guard lock(r.mutex);
  if (r.sender && send_job(*r.sender, job)) return true;
  r.sender.reset();
  auto queue = std::make_shared<JobQueue>();
  // The thread's lambda shares ownership of the queue. The registry learns of it only once the
  // thread runs, so after a failed start the next chunk tries again.
  if (!start_thread([queue] { worker_loop(queue); })) return false;
  r.sender = queue;
  return send_job(*queue, job);
}

void append_sample(std::vector<uint8_t>& out, float value) {
  // Clamping comes before the cast because a float outside the int16 range has no defined result:
  // 32767.6 rounds to 32768 and becomes 32767.
  const auto v = static_cast<int16_t>(std::clamp(std::round(value), -32768.0F, 32767.0F));
  const auto u = static_cast<uint16_t>(v);
  out.push_back(static_cast<uint8_t>(u & 0xFF));
  out.push_back(static_cast<uint8_t>(u >> 8));
}

}  // namespace

NoiseFilterState start_noise_filter() { return start_noise_filter(speexdsp_suppressor()); }

NoiseFilterState start_noise_filter(NoiseSuppressor& suppressor) {
  NoiseFilterState state;
  state.pending.reserve(2 * kSuppressorFrame);
  state.suppressor = suppressor.open();
  // A plain pointer, so the suppressor must outlive each state made from it.
  state.source = &suppressor;
  return state;
}

// With nothing pending, 300 samples double to 600; one frame of 480 is filtered into 240 output
// samples, and 120 doubled ones wait for the next chunk.
std::vector<uint8_t> denoise_frames(NoiseFilterState& state, std::span<const uint8_t> chunk) {
  const size_t samples = chunk.size() / 2;
  for (size_t i = 0; i < samples; ++i) {
    const auto s = static_cast<float>(
        static_cast<int16_t>(static_cast<uint16_t>(chunk[2 * i] | (chunk[2 * i + 1] << 8))));
    // With a last sample of 100 and a new one of 200 this adds 150, then 200. `last` carries over,
    // so chunk borders are smoothed too.
    state.pending.push_back((state.last + s) * 0.5F);
    state.pending.push_back(s);
    state.last = s;
  }
  std::vector<uint8_t> out;
  out.reserve(chunk.size());
  size_t taken = 0;
  while (state.pending.size() - taken >= kSuppressorFrame) {
    state.suppressor->filter(
        std::span<const float, kSuppressorFrame>(state.pending.data() + taken, kSuppressorFrame),
        state.frame);
    for (size_t k = 0; k < kSuppressorFrame / 2; ++k) {
      append_sample(out, (state.frame[2 * k] + state.frame[2 * k + 1]) * 0.5F);
    }
    taken += kSuppressorFrame;
  }
  // Used samples are removed once after the loop, so the rest is not shifted for every frame.
  state.pending.erase(state.pending.begin(),
                      state.pending.begin() + static_cast<std::ptrdiff_t>(taken));
  return out;
}

const DenoiseThreadStarter& default_denoise_thread_starter() {
  static const NoDestructor<DenoiseThreadStarter> starter([](std::function<void()> body) {
    try {
      std::thread(std::move(body)).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  });
  return *starter;
}

std::vector<uint8_t> run_denoise_worker(NoiseFilterSlot& slot, std::span<const uint8_t> chunk) {
  return run_denoise_worker(slot, chunk, default_denoise_thread_starter());
}

std::vector<uint8_t> run_denoise_worker(NoiseFilterSlot& slot, std::span<const uint8_t> chunk,
                                        const DenoiseThreadStarter& start_thread) {
  NoiseFilterState state = slot ? std::move(*slot) : start_noise_filter();
  slot.reset();
  // Noted before the state leaves, since a lost worker takes the state with it.
  NoiseSuppressor* source = state.source;
  DenoiseJob job{std::vector<uint8_t>(chunk.begin(), chunk.end()), std::move(state), {}};
  // The future must be taken before the job is queued, as the promise then belongs to the worker.
  std::future<DenoiseReply> reply = job.reply.get_future();
  if (!hand_to_worker(job, start_thread)) {
    std::vector<uint8_t> bytes = denoise_frames(job.state, job.chunk);
    slot = std::move(job.state);
    return bytes;
  }
  try {
    DenoiseReply answer = reply.get();
    slot = std::move(answer.state);
    return std::move(answer.bytes);
  } catch (const std::future_error&) {
    sdk::log_warn(kLogTarget,
                  "the noise filter's worker stopped; a chunk of mic audio was dropped");
    // The fresh state uses the same suppressor as the lost one; samples still pending are gone
    // with the chunk.
    slot = source != nullptr ? start_noise_filter(*source) : start_noise_filter();
    return {};
  }
}

std::vector<uint8_t> feed_noise_filter(NoiseFilterSlot* slot, std::span<const uint8_t> chunk) {
  if (slot == nullptr) return std::vector<uint8_t>(chunk.begin(), chunk.end());
  return run_denoise_worker(*slot, chunk);
}

}  // namespace norva::voice
