/*
 * Turns clock readings and calendar dates into text stamps and date parts, keeping no state
 * between calls. Stamps with a clock round the instant down, floor it to a day, then read the date
 * from that day and the clock from the remainder. A zone is just an offset added before the split.
 * format_utc_seconds trims the text of format_utc_millis, so a change to that text's ending
 * reaches both.
 */
#include "norva-platform/src/time_text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace norva::platform {

std::string format_utc_millis(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  // floor goes toward the past even before the epoch, where a plain cast would go toward zero: one
  // millisecond before 1970 gives 1969-12-31 and 23:59:59.999.
  auto millis = floor<milliseconds>(instant);
  auto day = floor<days>(millis);
  year_month_day date{day};
  hh_mm_ss<milliseconds> time{millis - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     time.subseconds().count());
}

std::string format_utc_seconds(std::chrono::system_clock::time_point instant) {
  std::string text = format_utc_millis(instant);
  // Counted from the end, so a year of more than four characters does no harm; in a 24-character
  // stamp it removes positions 19 to 22.
  text.erase(text.size() - 5, 4);  // ".mmm" before the Z
  return text;
}

std::string format_rfc3339_utc(std::chrono::system_clock::time_point instant) {
  return format_rfc3339_local(instant, std::chrono::seconds(0));
}

std::string format_rfc3339_local(std::chrono::system_clock::time_point instant,
                                 std::chrono::seconds offset) {
  using namespace std::chrono;
  const auto nanos_since = time_point_cast<nanoseconds>(instant) + offset;
  const auto seconds = floor<std::chrono::seconds>(nanos_since);
  // Never negative, because `seconds` was floored; the fraction below needs no sign.
  const int64_t nanos = (nanos_since - seconds).count();
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss<std::chrono::seconds> clock(seconds - day);
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  // The shortest exact width wins: 42,000,000 ns gives .042, 42,500,000 gives .042500, and zero
  // adds nothing.
  if (nanos % 1'000'000 == 0) {
    if (nanos != 0) text += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    text += fmt::format(".{:06}", nanos / 1'000);
  } else {
    text += fmt::format(".{:09}", nanos);
  }
  // The sign is split from the size so that / and % work on a positive number: -19800 s is -330
  // minutes, printed from 330 as -05:30.
  const int64_t minutes = offset.count() / 60;
  const int64_t size = minutes < 0 ? -minutes : minutes;
  return text + fmt::format("{}{:02}:{:02}", minutes < 0 ? '-' : '+', size / 60, size % 60);
}

std::chrono::year_month_day local_date(std::chrono::system_clock::time_point instant,
                                       std::chrono::seconds offset) {
  using namespace std::chrono;
  // Shifted and cut to seconds exactly as in local_time_of_day, so the two agree around midnight.
  return year_month_day(floor<days>(time_point_cast<seconds>(instant) + offset));
}

std::chrono::hh_mm_ss<std::chrono::seconds> local_time_of_day(
    std::chrono::system_clock::time_point instant, std::chrono::seconds offset) {
  using namespace std::chrono;
  const auto local = time_point_cast<seconds>(instant) + offset;
  return hh_mm_ss<seconds>(local - floor<days>(local));
}

std::string format_us_date(std::chrono::year_month_day date) {
  return fmt::format("{:02}/{:02}/{:04}", static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), static_cast<int>(date.year()));
}

std::chrono::year_month_day add_one_month(std::chrono::year_month_day date) {
  using namespace std::chrono;
  const year_month next = year_month(date.year(), date.month()) + months(1);
  const day last = year_month_day_last(next.year(), month_day_last(next.month())).day();
  // The clamp is not undone by a later step: January 31 moves to February 28, and from there to
  // March 28.
  return year_month_day(next.year(), next.month(), std::min(date.day(), last));
}

std::string format_http_date(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto seconds = floor<std::chrono::seconds>(instant);
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss<std::chrono::seconds> clock(seconds - day);
  // c_encoding counts from Sunday as 0, as kDays does, but months count from 1: November is 11 and
  // reads kMonths[10].
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[weekday(day).c_encoding()],
                     static_cast<unsigned>(date.day()),
                     kMonths[static_cast<unsigned>(date.month()) - 1],
                     static_cast<int>(date.year()), clock.hours().count(), clock.minutes().count(),
                     clock.seconds().count());
}

std::string format_unix_nanos(std::chrono::sys_time<std::chrono::nanoseconds> instant) {
  return fmt::format("{}", instant.time_since_epoch().count());
}

}  // namespace norva::platform
