// Env: the one seam between the system and the outside facts it reads — the clocks, randomness,
// new identifiers, sleeping — so that tests can fix time, make randomness repeatable or fail it.
// (Environment variables are read through Environment, in environment.hpp.)
//
// Code that needs any of these takes an `Env&` from its caller instead of calling std::chrono
// clocks, getrandom, libuuid or std::this_thread::sleep_for directly; no library function
// chooses one itself. A kit owns the Env it was opened with, and its services take it from the
// kit (sdk::NorvaKit::env()); the process's real one is picked where a program or the addon
// starts, and by tests.
//
// Threads: every member may be called from any thread at once; implementations synchronise
// themselves. The real Env lives until the process ends (it is never destroyed).
//
// Errors: random_bytes and new_uuid throw PlatformError (kind Random) when the system's random
// source fails; nothing is returned then.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "norva-error/src/error.hpp"

namespace norva::platform {

class Env {
 public:
  virtual ~Env() = default;

  // Wall-clock time (what records are stamped with).
  virtual std::chrono::system_clock::time_point now() const = 0;
  // Monotonic time (what durations, budgets and time-outs are measured with).
  virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;
  // Fills `out` with cryptographically strong random bytes.
  virtual void random_bytes(std::span<uint8_t> out) = 0;
  // Blocks the calling thread for `duration` (a test Env may only advance its clocks).
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
  // How far the process's local time zone is ahead of UTC at `at` (negative west of UTC).
  // By default the system's zone (TZ, else the machine's); a test Env sets its own.
  virtual std::chrono::seconds local_utc_offset(std::chrono::system_clock::time_point at) const;

  // A new random (version 4) UUID in lower-case text, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx",
  // made from random_bytes.
  std::string new_uuid();
  // A uniformly distributed integer in [0, bound) from random_bytes; bound must be positive.
  uint64_t random_below(uint64_t bound);
};

// The real clocks, the kernel's random source (getrandom) and real sleeping.
Env& default_env() noexcept;

// An Env for tests: its clocks move only when set or advanced (sleep_for advances both), its
// random bytes come from a seeded generator (repeatable), and a random failure can be armed.
// Thread-safe.
class ManualEnv final : public Env {
 public:
  explicit ManualEnv(std::chrono::system_clock::time_point start = {}, uint64_t seed = 1);
  ~ManualEnv() override;

  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point monotonic_now() const override;
  void random_bytes(std::span<uint8_t> out) override;
  void sleep_for(std::chrono::nanoseconds duration) override;

  // The local zone's offset from UTC: zero (UTC) until set.
  std::chrono::seconds local_utc_offset(std::chrono::system_clock::time_point at) const override;

  void set_now(std::chrono::system_clock::time_point t);
  void set_local_utc_offset(std::chrono::seconds offset);
  // Moves both clocks forward.
  void advance(std::chrono::nanoseconds duration);
  // The next `count` calls of random_bytes throw PlatformError Random.
  void fail_random(int count = 1);
  // Total time slept through sleep_for.
  std::chrono::nanoseconds slept() const;

 private:
  struct State;
  State* state_;
};

// Formats 16 bytes as a version-4 UUID text (the version and variant bits are set here).
std::string format_uuid_v4(std::span<const uint8_t, 16> bytes);

enum class PlatformErrorKind { Random };

// A failure of the platform seam itself. Text for Random: "random source failed: {}".
class PlatformError : public norva::KindedError<PlatformErrorKind> {
 public:
  PlatformError(PlatformErrorKind kind, const std::string& display,
                std::exception_ptr cause = nullptr)
      : KindedError(kind, display, std::move(cause)) {}
  std::string_view domain() const noexcept override { return "platform"; }
};

}  // namespace norva::platform
