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

// The current time of `env` in that form.
std::string now_rfc3339_millis(const platform::Env& env = platform::default_env());

}  // namespace norva::sdk
