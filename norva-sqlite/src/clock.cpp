/*
 * Turns a time point into the stores' fixed-width UTC text and hands out one shared clock that
 * reads the system time.
 */
#include "norva-sqlite/src/clock.hpp"

#include "norva-error/src/no_destructor.hpp"

#include <fmt/format.h>

namespace norva::sqlite {

std::string format_utc_millis(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  // floor rounds towards the past even before 1970, which keeps the time of day from going
  // negative: 1 us before the epoch becomes -1 ms, then day -1 and 23:59:59.999 on 1969-12-31.
  auto millis = floor<milliseconds>(instant);
  auto day = floor<days>(millis);
  year_month_day date{day};
  hh_mm_ss<milliseconds> time{millis - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     time.subseconds().count());
}

std::string SystemClock::now_utc_millis() const {
  return format_utc_millis(std::chrono::system_clock::now());
}

std::shared_ptr<const Clock> system_clock() {
  static const norva::NoDestructor<std::shared_ptr<const Clock>> clock(
      std::make_shared<const SystemClock>());
  return *clock;
}

}  // namespace norva::sqlite
