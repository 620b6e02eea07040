/*
 * Supplies time, randomness and sleeping through one interface, either from the operating system
 * or from a simulated state that tests control. new_uuid and random_below are built on the virtual
 * random_bytes, so a seeded ManualEnv makes them repeatable and an armed failure reaches their
 * callers too. ManualEnv keeps its clocks, generator and counters in one State behind one mutex,
 * so a sleep moves both clocks and the slept total as a single step.
 */
#include "norva-platform/src/env.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"

namespace norva::platform {

namespace {

class SystemEnv final : public Env {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point monotonic_now() const override {
    return std::chrono::steady_clock::now();
  }
  void random_bytes(std::span<uint8_t> out) override {
    size_t done = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from `done` until the span is full; an empty span makes no call.
    while (done < out.size()) {
      const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw PlatformError(PlatformErrorKind::Random,
                            fmt::format("random source failed: {}", std::strerror(errno)));
      }
      done += static_cast<size_t>(n);
    }
  }
  void sleep_for(std::chrono::nanoseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
};

}  // namespace

Env& default_env() noexcept {
  static NoDestructor<SystemEnv> env;
  return *env;
}

std::string format_uuid_v4(std::span<const uint8_t, 16> bytes) {
  std::array<uint8_t, 16> b;
  std::memcpy(b.data(), bytes.data(), b.size());
  // Byte 6 keeps its low four bits and byte 8 its low six: 0xFF becomes 0x4F in the first and 0xBF
  // in the second.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, which gives groups of 8-4-4-4-12 digits: 32 digits
    // and 4 dashes fill the 36 reserved characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[b[i] >> 4]);
    text.push_back(kHex[b[i] & 0x0F]);
  }
  return text;
}

std::chrono::seconds Env::local_utc_offset(std::chrono::system_clock::time_point at) const {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return std::chrono::seconds(0);
  return std::chrono::seconds(local.tm_gmtoff);
}

std::string Env::new_uuid() {
  std::array<uint8_t, 16> bytes;
  random_bytes(bytes);
  return format_uuid_v4(bytes);
}

uint64_t Env::random_below(uint64_t bound) {
  // Rejection sampling: values at or above the largest multiple of `bound` are drawn again, so
  // every result is equally likely.
  const uint64_t limit = UINT64_MAX - (UINT64_MAX % bound);
  // For bound 10, UINT64_MAX % 10 is 5, so the six highest values are drawn again. At least half
  // of the range passes whatever the bound, so few rounds are expected.
  for (;;) {
    uint64_t value = 0;
    random_bytes(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&value), sizeof value));
    if (value < limit) return value % bound;
  }
}

struct ManualEnv::State {
  mutable std::mutex mutex;
  std::chrono::system_clock::time_point wall;
  std::chrono::steady_clock::time_point mono;
  uint64_t rng;
  int random_failures = 0;
  std::chrono::nanoseconds slept{0};
  std::chrono::seconds local_offset{0};
};

// A zero state would stay zero through every xorshift step and yield only zero bytes, so seed 0 is
// replaced by 1 and gives the same sequence as seed 1.
ManualEnv::ManualEnv(std::chrono::system_clock::time_point start, uint64_t seed)
    : state_(new State{{}, start, {}, seed == 0 ? 1 : seed}) {}

ManualEnv::~ManualEnv() { delete state_; }

std::chrono::system_clock::time_point ManualEnv::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->wall;
}

std::chrono::steady_clock::time_point ManualEnv::monotonic_now() const {
  std::lock_guard lock(state_->mutex);
  return state_->mono;
}

void ManualEnv::random_bytes(std::span<uint8_t> out) {
  std::lock_guard lock(state_->mutex);
  // An armed failure is used up by the call it fails and leaves the generator untouched, so the
  // bytes drawn afterwards are those of a run without failures.
  if (state_->random_failures > 0) {
    --state_->random_failures;
    throw PlatformError(PlatformErrorKind::Random, "random source failed: injected failure");
  }
  for (auto& byte : out) {
    // xorshift64*: repeatable for a seed, which is all a test needs.
    uint64_t& x = state_->rng;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    byte = static_cast<uint8_t>((x * 0x2545F4914F6CDD1DULL) >> 56);
  }
}

void ManualEnv::sleep_for(std::chrono::nanoseconds duration) {
  std::lock_guard lock(state_->mutex);
  state_->slept += duration;
  state_->wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
  state_->mono += duration;
}

std::chrono::seconds ManualEnv::local_utc_offset(std::chrono::system_clock::time_point) const {
  std::lock_guard lock(state_->mutex);
  return state_->local_offset;
}

void ManualEnv::set_local_utc_offset(std::chrono::seconds offset) {
  std::lock_guard lock(state_->mutex);
  state_->local_offset = offset;
}

// Only the wall clock moves, even backwards, so deadlines measured on monotonic_now stay where
// they were.
void ManualEnv::set_now(std::chrono::system_clock::time_point t) {
  std::lock_guard lock(state_->mutex);
  state_->wall = t;
}

void ManualEnv::advance(std::chrono::nanoseconds duration) {
  std::lock_guard lock(state_->mutex);
  state_->wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
  state_->mono += duration;
}

// Replaces the remaining count rather than adding to it; 0 disarms.
void ManualEnv::fail_random(int count) {
  std::lock_guard lock(state_->mutex);
  state_->random_failures = count;
}

std::chrono::nanoseconds ManualEnv::slept() const {
  std::lock_guard lock(state_->mutex);
  return state_->slept;
}

}  // namespace norva::platform
