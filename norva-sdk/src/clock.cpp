/*
 * Turns time points into UTC text for the kit, in two forms: fixed milliseconds with "Z", and a
 * fraction of varying length with "+00:00". Neither form reads a clock; the current time comes
 * from the Env the caller passes.
 */
#include "norva-sdk/src/clock.hpp"

#include <fmt/format.h>

#include "norva-sqlite/src/clock.hpp"

namespace norva::sdk {

std::string format_rfc3339_millis(std::chrono::system_clock::time_point t) {
  // The stores stamp rows in the same form; one formatter serves both.
  return sqlite::format_utc_millis(t);
}

std::string format_rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto nanos_since = time_point_cast<nanoseconds>(t);
  // Rounding down, not towards zero, keeps the fraction from going negative before 1970: half a
  // second before the epoch becomes second -1 plus 500,000,000 ns.
  const auto seconds = floor<std::chrono::seconds>(nanos_since);
  const int64_t nanos = (nanos_since - seconds).count();
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss<std::chrono::seconds> clock(seconds - day);
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  // Takes the shortest group of three digits that loses nothing: 42,000,000 ns gives ".042", 1,000
  // ns gives ".000001", 1,500 ns gives ".000001500", and zero gives no point at all.
  if (nanos % 1'000'000 == 0) {
    if (nanos != 0) text += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    text += fmt::format(".{:06}", nanos / 1'000);
  } else {
    text += fmt::format(".{:09}", nanos);
  }
  return text + "+00:00";
}

std::string now_rfc3339_millis(const platform::Env& env) {
  return format_rfc3339_millis(env.now());
}

}  // namespace norva::sdk
