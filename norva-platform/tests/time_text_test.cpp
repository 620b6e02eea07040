/*
 * Checks the texts made from instants (ISO style with milliseconds or whole seconds, HTTP dates,
 * nanosecond counts) and the split of an instant into local date and time of day. Most
 * expectations are fixed instants with their exact result, chosen around rounding, dates before
 * 1970 and midnight.
 */
#include "norva-platform/src/time_text.hpp"

#include <gtest/gtest.h>

#include "norva-platform/src/env.hpp"

namespace norva::platform {
namespace {

TEST(TimeText, FormatsUtcWithExactlyThreeDigitsOfMilliseconds) {
  using namespace std::chrono;
  struct Case {
    sys_time<microseconds> instant;
    const char* text;
  };
  // The first instant has 89 ms and 999 us, which must give .089 and not .090. One microsecond
  // before 1970 must give .999 of the previous second; cutting toward zero would give
  // 1970-01-01T00:00:00.000Z.
  const Case cases[] = {
      {sys_days{2025y / March / 4} + 5h + 6min + 7s + 89ms + 999us, "2025-03-04T05:06:07.089Z"},
      {sys_days{2026y / January / 1}, "2026-01-01T00:00:00.000Z"},
      {sys_days{1969y / December / 31} + 23h + 59min + 59s + 1ms, "1969-12-31T23:59:59.001Z"},
      // Rounded down, also before 1970; a whole second keeps its three zero digits.
      {sys_time<microseconds>(-1us), "1969-12-31T23:59:59.999Z"},
      {sys_days{2025y / January / 1} + 999999us, "2025-01-01T00:00:00.999Z"},
      {sys_days{2024y / February / 29} + 13h + 7min + 1s, "2024-02-29T13:07:01.000Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::format_utc_millis(c.instant), c.text);
  // 24 characters: 10 for the date, "T", 8 for the time, a dot, 3 digits and "Z".
  EXPECT_EQ(platform::format_utc_millis(default_env().now()).size(), 24u);
  ManualEnv env(sys_days{2024y / February / 29} + 1ms);
  EXPECT_EQ(platform::format_utc_millis(env.now()), "2024-02-29T00:00:00.001Z");
}

TEST(TimeText, WholeSecondsFormRoundsDown) {
  using namespace std::chrono;
  EXPECT_EQ(format_utc_seconds(sys_days{2025y / March / 4} + 5h + 6min + 7s + 999ms),
            "2025-03-04T05:06:07Z");
  // Rounding down moves this instant back to the last second of 1969, not forward to 1970.
  EXPECT_EQ(format_utc_seconds(sys_time<microseconds>(-1us)), "1969-12-31T23:59:59Z");
}

TEST(TimeText, HttpDateAndNanosecondStamp) {
  using namespace std::chrono;
  // English names, two-digit days, rounded down.
  EXPECT_EQ(format_http_date(sys_days{1994y / November / 6} + 8h + 49min + 37s + 999ms),
            "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(format_http_date(sys_days{2026y / March / 7} + 23h + 59min + 59s),
            "Sat, 07 Mar 2026 23:59:59 GMT");
  EXPECT_EQ(format_http_date(sys_days{2024y / February / 29}), "Thu, 29 Feb 2024 00:00:00 GMT");
  // This count is above 2^53, so a detour through a double would change its last digits.
  EXPECT_EQ(format_unix_nanos(sys_time<nanoseconds>(1741305600123456789ns)), "1741305600123456789");
  EXPECT_EQ(format_unix_nanos(sys_time<nanoseconds>(-5ns)), "-5");
}

TEST(TimeText, LocalDateAndTimeOfDayFollowTheOffset) {
  using namespace std::chrono;
  // Date and time are checked for the same instant and offset, so both must agree on which side of
  // midnight it falls.
  struct Case {
    sys_time<milliseconds> instant;
    seconds offset;
    year_month_day date;
    hours hour;
    minutes minute;
    seconds second;
  };
  const sys_days day = 2026y / March / 1;
  // In the first case 03:30:15.999 less five hours is 22:30:15.999 on the day before, 28 February
  // as 2026 is no leap year, and the fraction is dropped. In the last, 18:15 plus 5:45 is exactly
  // 24:00, which must become 00:00 of the next day.
  const Case cases[] = {
      {day + 3h + 30min + 15s + 999ms, -5h, 2026y / February / 28, 22h, 30min, 15s},
      {day + 10h + 30min, 14h, 2026y / March / 2, 0h, 30min, 0s},
      {day + 23h + 59min + 59s, 0s, 2026y / March / 1, 23h, 59min, 59s},
      {day, -30min, 2026y / February / 28, 23h, 30min, 0s},
      {day + 18h + 15min, 5h + 45min, 2026y / March / 2, 0h, 0min, 0s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local_date(c.instant, c.offset), c.date) << format_utc_millis(c.instant);
    const hh_mm_ss<seconds> time = local_time_of_day(c.instant, c.offset);
    EXPECT_EQ(time.hours(), c.hour) << format_utc_millis(c.instant);
    EXPECT_EQ(time.minutes(), c.minute) << format_utc_millis(c.instant);
    EXPECT_EQ(time.seconds(), c.second) << format_utc_millis(c.instant);
  }
}

}  // namespace
}  // namespace norva::platform
