// The clocks the kit reads, behind an interface so tests can drive time.
//
// monotonic_now measures durations (lock waits); system_now is the wall-clock time that the kit
// stamps on records. system_clock() is the process's real clock; it is thread-safe and lives for
// the whole process.
#pragma once

#include <chrono>
#include <string>

namespace norva::sdk {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;
  virtual std::chrono::system_clock::time_point system_now() const = 0;
};

const Clock& system_clock() noexcept;

// `t` as UTC text: year-month-day, "T", hours:minutes:seconds, a point, exactly three digits of
// milliseconds (rounded down) and "Z", as in 2025-03-01T08:05:09.042Z.
std::string format_rfc3339_millis(std::chrono::system_clock::time_point t);

// The current time of `clock` in that form.
std::string now_rfc3339_millis(const Clock& clock = system_clock());

}  // namespace norva::sdk
