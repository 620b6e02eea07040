// The one form of time stamps: UTC text "YYYY-MM-DDTHH:MM:SS.mmmZ" (exactly three digits of
// milliseconds, rounded down, and a literal Z), as in 2025-03-01T08:05:09.042Z. The form is
// fixed so that text order is time order: the stores compare and sort these texts, and the kit
// and its families stamp records with them. The current time comes from an Env
// (`format_utc_millis(env.now())`).
#pragma once

#include <chrono>
#include <string>

namespace norva::platform {

std::string format_utc_millis(std::chrono::system_clock::time_point instant);

}  // namespace norva::platform
