// The noise filter with speexdsp's suppressor and with stubs in its place.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "norva-sdk/tests/log_capture.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"
#include "norva-voice/src/denoise/noise_filter.hpp"
#include "norva-voice/testing/speech.hpp"

namespace norva::voice {
namespace {

using sdk::testing::log_offset;
using sdk::testing::log_since;

// Checks how 16-bit little-endian mic audio passes through the noise filter, first through
// denoise_frames on a bare state, then through a slot and its background worker. A stub suppressor
// makes the output predictable, so the tests can count frames, tell streams apart by a tag, see
// which threads ran and force a failure. The last test runs the default suppressor on noise and on
// speech. The worker test depends on its order, because a worker left by one part still serves the
// next.
std::vector<uint8_t> pcm(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  for (const int16_t s : samples) {
    const auto u = static_cast<uint16_t>(s);
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

// The inverse of pcm. It stops at the last whole pair, so an odd final byte is dropped and empty
// input gives an empty result.
std::vector<int16_t> samples_of(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<int16_t>(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
  }
  return out;
}

std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// A suppressor stub: each stream multiplies by `gain` and adds its own tag, remembers the
// threads it ran on, and throws on the frame numbered `fail_at` (counted over all streams).
struct StubSuppressor : NoiseSuppressor {
  float gain = 1;
  bool tag_streams = false;
  int fail_at = -1;
  std::mutex mutex;
  int opened = 0;
  int frames = 0;
  std::vector<std::string> threads;

  struct Stream : SuppressorStream {
    // The stub must outlive its streams, which count frames and record threads through this
    // reference.
    StubSuppressor& owner;
    float tag;
    Stream(StubSuppressor& o, float t) : owner(o), tag(t) {}
    void filter(std::span<const float, kSuppressorFrame> in,
                std::span<float, kSuppressorFrame> out) override {
      {
        const std::lock_guard lock(owner.mutex);
        owner.threads.push_back(thread_name());
        // The count is compared before it goes up, so frames are numbered from 0 and -1 matches
        // none. It moves on even when this throws, so one stub fails at most once, and the failing
        // frame has already recorded its thread.
        if (owner.frames++ == owner.fail_at) throw std::runtime_error("the stub fails");
      }
      for (size_t i = 0; i < kSuppressorFrame; ++i) {
        // With tags on, the input is ignored and the output is the constant tag, so an output
        // value names its stream.
        out[i] = owner.tag_streams ? tag : in[i] * owner.gain;
      }
    }
  };
  std::unique_ptr<SuppressorStream> open() override {
    const std::lock_guard lock(mutex);
    // The first stream opened gets the tag 100, the second 200.
    return std::make_unique<Stream>(*this, static_cast<float>(100 * ++opened));
  }
};

TEST(NoiseFilter, FramesBytesAndTheSamplesCarriedBetweenChunks) {
  StubSuppressor identity;
  NoiseFilterState state = start_noise_filter(identity);
  EXPECT_TRUE(denoise_frames(state, std::vector<uint8_t>{7}).empty());  // a lone byte is ignored
  // 120 samples are half of the 240 that fill a frame, so nothing comes out until the next 120
  // arrive.
  EXPECT_TRUE(denoise_frames(state, pcm(std::vector<int16_t>(120, 400))).empty());
  EXPECT_EQ(state.pending.size(), 240U);
  const std::vector<int16_t> first =
      samples_of(denoise_frames(state, pcm(std::vector<int16_t>(120, 400))));
  ASSERT_EQ(first.size(), 240U);
  // The first sample is interpolated with 0: ((0 + 400) / 2 + 400) / 2 = 300, then 400.
  EXPECT_EQ(first[0], 300);
  EXPECT_EQ(first[1], 400);
  // Two whole frames with nothing left over from before: 480 samples in, 480 samples of 2 bytes
  // out.
  EXPECT_EQ(denoise_frames(state, pcm(std::vector<int16_t>(480, 8))).size(), 960U);

  // One chunk, or the same split at an odd sample with a last odd byte: the same bytes.
  const std::vector<uint8_t> speech = pcm([] {
    std::vector<int16_t> s;
    for (int i = 0; i < 2000; ++i) s.push_back(static_cast<int16_t>(9000 * std::sin(i * 0.05)));
    return s;
  }());
  NoiseFilterState whole_state = start_noise_filter();
  NoiseFilterState split_state = start_noise_filter();
  const std::vector<uint8_t> whole = denoise_frames(whole_state, speech);
  // The odd byte at index 666 is dropped, not carried, so the second part starts there and sends
  // it again. The 333 samples give one frame and carry 93; with the other 1667 that makes 1760,
  // seven frames and 80 samples over.
  std::vector<uint8_t> split = denoise_frames(split_state, {speech.data(), 2 * 333 + 1});
  const std::vector<uint8_t> rest =
      denoise_frames(split_state, {speech.data() + 666, speech.size() - 666});
  split.insert(split.end(), rest.begin(), rest.end());
  EXPECT_EQ(split, whole);
  // 2000 samples hold 8 whole frames, so 8 * 480 = 3840 bytes; the last 80 samples produce no
  // output.
  EXPECT_EQ(whole.size(), 2000U / 240 * 480);

  // Filtered values beyond 16 bits are clamped.
  StubSuppressor loud;
  loud.gain = 10;
  NoiseFilterState loud_state = start_noise_filter(loud);
  std::vector<int16_t> in;
  // Between -20000 and 20000 the interpolated point is 0, so a sample becomes (0 + 20000) / 2 =
  // 10000, and the gain lifts it to 100000. The falling steps reach -100000 the same way.
  for (int i = 0; i < 240; ++i) in.push_back(i % 2 == 0 ? 20000 : -20000);
  const std::vector<int16_t> out = samples_of(denoise_frames(loud_state, pcm(in)));
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(std::find(out.begin(), out.end(), 32767) != out.end());
  EXPECT_TRUE(std::find(out.begin(), out.end(), -32768) != out.end());
}

TEST(NoiseFilter, CallsShareTheWorkerAndKeepTheirOwnStates) {
  StubSuppressor tagged;
  tagged.tag_streams = true;
  // Sized before the threads start, so each thread appends to its own element and the outer vector
  // never changes.
  std::vector<std::vector<int16_t>> outputs(2);
  auto call = [&](size_t i) {
    NoiseFilterSlot slot = start_noise_filter(tagged);
    for (int chunk = 0; chunk < 40; ++chunk) {
      for (int16_t s : samples_of(feed_noise_filter(&slot, pcm(std::vector<int16_t>(480, 5))))) {
        outputs[i].push_back(s);
      }
    }
  };
  std::thread a(call, 0);
  std::thread b(call, 1);
  a.join();
  b.join();
  for (const std::vector<int16_t>& out : outputs) {
    ASSERT_EQ(out.size(), 40U * 480);
    // Either thread may open its stream first, so the tag of a given call is not fixed.
    EXPECT_TRUE(out.front() == 100 || out.front() == 200);
    // One value throughout shows that no chunk of this call ran through the other call's stream.
    EXPECT_EQ(std::count(out.begin(), out.end(), out.front()), static_cast<long>(out.size()));
  }
  EXPECT_NE(outputs[0].front(), outputs[1].front());
  EXPECT_EQ(std::count(tagged.threads.begin(), tagged.threads.end(), "norva-denoise"),
            static_cast<long>(tagged.threads.size()));
  // Without a filter the chunk comes back as it is.
  EXPECT_EQ(feed_noise_filter(nullptr, std::vector<uint8_t>{1, 2, 3}),
            (std::vector<uint8_t>{1, 2, 3}));
}

TEST(NoiseFilter, AWorkerThatEndsLosesOneChunkAndTheNextGetsANewOne) {
  StubSuppressor failing;
  failing.fail_at = 2;  // the second chunk's first frame
  NoiseFilterSlot slot = start_noise_filter(failing);
  const std::vector<uint8_t> chunk = pcm(std::vector<int16_t>(480, 9));
  EXPECT_EQ(feed_noise_filter(&slot, chunk).size(), 960U);
  const long at = log_offset();
  // The exception stays on the worker's side; the caller only sees an empty result.
  EXPECT_TRUE(feed_noise_filter(&slot, chunk).empty());
  EXPECT_NE(
      log_since(at).find("the noise filter's worker stopped; a chunk of mic audio was dropped"),
      std::string::npos);
  EXPECT_EQ(failing.opened, 2);  // a fresh state for the call
  // The stub's count is past fail_at by now, so the replacement stream filters both frames.
  EXPECT_EQ(feed_noise_filter(&slot, chunk).size(), 960U);
  EXPECT_EQ(failing.threads.back(), "norva-denoise");

  // No thread can be started: the caller filters.
  StubSuppressor here;
  NoiseFilterSlot own = start_noise_filter(here);
  std::atomic<int> tries = 0;
  // Reports that no thread was started and never runs the function it was given.
  const DenoiseThreadStarter refuse = [&](std::function<void()>) {
    ++tries;
    return false;
  };
  // The worker the first part started still serves; make it end so a start is needed.
  StubSuppressor ender;
  ender.fail_at = 0;
  NoiseFilterSlot doomed = start_noise_filter(ender);
  // The throw on frame 0 ends the shared worker, so the next call has to ask its starter for a new
  // one.
  EXPECT_TRUE(run_denoise_worker(doomed, chunk).empty());
  EXPECT_EQ(run_denoise_worker(own, chunk, refuse).size(), 960U);
  EXPECT_EQ(tries, 1);
  // One entry for each of the chunk's two frames, both on the test's own thread.
  EXPECT_EQ(here.threads, std::vector<std::string>({thread_name(), thread_name()}));
  EXPECT_EQ(run_denoise_worker(own, chunk).size(), 960U);  // and the next chunk has a worker
  EXPECT_EQ(here.threads.back(), "norva-denoise");
}

TEST(NoiseFilter, SpeexdspLowersSteadyNoiseAndKeepsSpeech) {
  norva::testing::TempDir dir;
  const std::vector<uint8_t> noise = testing::white_noise_pcm(4, 0.05, dir.path());
  const std::vector<uint8_t> speech =
      testing::spoken_pcm("The loan amount is twenty thousand dollars.", dir.path());
  auto filtered = [](const std::vector<uint8_t>& audio) {
    NoiseFilterSlot slot = start_noise_filter();
    std::vector<uint8_t> out;
    for (size_t at = 0; at < audio.size(); at += 960) {  // 20 ms chunks
      const size_t n = std::min<size_t>(960, audio.size() - at);
      const std::vector<uint8_t> part = feed_noise_filter(&slot, {audio.data() + at, n});
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  };
  const std::vector<uint8_t> quiet = filtered(noise);
  // An index in samples, not bytes. Only the end is compared, since the suppressor needs time to
  // learn the level of the noise.
  const size_t last_second = quiet.size() / 2 - testing::kPcmRate;
  const double before = testing::mean_square(noise, last_second, testing::kPcmRate);
  const double after = testing::mean_square(quiet, last_second, testing::kPcmRate);
  // 6 dB means that the noise power fell to about a quarter.
  EXPECT_GT(10 * std::log10(before / after), 6.0) << before << " " << after;

  const std::vector<uint8_t> kept = filtered(speech);
  const double spoken = testing::mean_square(speech, 0, speech.size() / 2);
  const double left = testing::mean_square(kept, 0, kept.size() / 2);
  // The filter may take at most half of the speech's mean power, about 3 dB. Each mean uses its
  // own length, as a last partial frame yields no output.
  EXPECT_GT(left, 0.5 * spoken) << spoken << " " << left;
}

}  // namespace
}  // namespace norva::voice
