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

// RFC 3339 in UTC as some replies and records use it: date, "T", time of day to the second, a
// fraction only as long as needed (0, 3, 6 or 9 digits), and the offset spelled "+00:00", e.g.
// 2026-03-07T08:05:09.042+00:00.
std::string format_rfc3339_utc(std::chrono::system_clock::time_point instant);

// Local forms. `offset` is how far the local zone is ahead of UTC at `instant`
// (Env::local_utc_offset of the same instant), so one clock reading gives all of them.

// The same RFC 3339 form in local time with the numeric offset ("-05:00", "+00:00"; never "Z";
// whole minutes), as in 2026-03-05T14:07:09.120-05:00.
std::string format_rfc3339_local(std::chrono::system_clock::time_point instant,
                                 std::chrono::seconds offset);

// The local calendar date of `instant`.
std::chrono::year_month_day local_date(std::chrono::system_clock::time_point instant,
                                       std::chrono::seconds offset);

// The local time of day of `instant` in whole seconds (the fraction dropped, as local_date drops
// it), so that with local_date it gives the local wall-clock reading.
std::chrono::hh_mm_ss<std::chrono::seconds> local_time_of_day(
    std::chrono::system_clock::time_point instant, std::chrono::seconds offset);

// "MM/DD/YYYY" with the month and day zero-padded, as in 02/03/1980.
std::string format_us_date(std::chrono::year_month_day date);

// `date` moved on by one calendar month, with the day clamped to that month's length (January
// 31 becomes February 28 or 29). Pure dates, no time of day, so time zones cannot shift it.
std::chrono::year_month_day add_one_month(std::chrono::year_month_day date);

// The HTTP date form, in English whatever the process locale: "Sun, 06 Nov 1994 08:49:37 GMT"
// (whole seconds, rounded down).
std::string format_http_date(std::chrono::system_clock::time_point instant);

// A file time as the decimal count of nanoseconds since the UNIX epoch ("-" before a time before
// it), the stamp that tells one state of a file from the next.
std::string format_unix_nanos(std::chrono::sys_time<std::chrono::nanoseconds> instant);

}  // namespace norva::platform
