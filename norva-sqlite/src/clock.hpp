// The stores' time stamps: UTC text "YYYY-MM-DDTHH:MM:SS.mmmZ" (milliseconds, a literal Z).
// The form is fixed so that text order is time order; statements compare and sort these texts.
//
// Stores that take the current time themselves read it from a platform::Env, so tests can fix
// it (platform::ManualEnv).
#pragma once

#include <chrono>
#include <string>

#include "norva-platform/src/env.hpp"

namespace norva::sqlite {

// Formats an instant as the stores' UTC millisecond text (sub-millisecond parts truncated).
std::string format_utc_millis(std::chrono::system_clock::time_point instant);

// The current time of `env` in that form.
inline std::string now_utc_millis(const platform::Env& env = platform::default_env()) {
  return format_utc_millis(env.now());
}

}  // namespace norva::sqlite
