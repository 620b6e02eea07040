// The kit's time stamps. Time itself is read from a platform::Env (the process's real clocks by
// default; tests pass a ManualEnv).
#pragma once

#include <chrono>
#include <string>

#include "norva-platform/src/env.hpp"

namespace norva::sdk {

// `t` as UTC text: year-month-day, "T", hours:minutes:seconds, a point, exactly three digits of
// milliseconds (rounded down) and "Z", as in 2025-03-01T08:05:09.042Z. The stores stamp their
// rows in the same form.
std::string format_rfc3339_millis(std::chrono::system_clock::time_point t);

// `t` as UTC text with the offset written "+00:00": year-month-day, "T",
// hours:minutes:seconds, then a point and as many fraction digits as the time needs (none, 3, 6
// or 9), as in 2026-03-07T08:05:09.042+00:00.
std::string format_rfc3339_utc(std::chrono::system_clock::time_point t);

// The current time of `env` in the first form.
std::string now_rfc3339_millis(const platform::Env& env = platform::default_env());

}  // namespace norva::sdk
