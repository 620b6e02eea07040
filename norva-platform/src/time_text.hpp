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

// The whole-seconds form of the same stamp, "YYYY-MM-DDTHH:MM:SSZ" (rounded down), for records
// whose format fixes it.
std::string format_utc_seconds(std::chrono::system_clock::time_point instant);

// The RFC 3339 form some replies and records carry: UTC with the offset written "+00:00",
// year-month-day, "T", hours:minutes:seconds, then a point and as many fraction digits as the
// time needs (none, 3, 6 or 9), as in 2026-03-07T08:05:09.042+00:00.
std::string format_rfc3339_utc(std::chrono::system_clock::time_point instant);

// The HTTP date form, in English whatever the process locale: "Sun, 06 Nov 1994 08:49:37 GMT"
// (whole seconds, rounded down).
std::string format_http_date(std::chrono::system_clock::time_point instant);

// A file time as the decimal count of nanoseconds since the UNIX epoch ("-" before a time before
// it), the stamp that tells one state of a file from the next.
std::string format_unix_nanos(std::chrono::sys_time<std::chrono::nanoseconds> instant);

}  // namespace norva::platform
