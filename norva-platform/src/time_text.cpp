#include "norva-platform/src/time_text.hpp"

#include <fmt/format.h>

namespace norva::platform {

std::string format_utc_millis(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  auto millis = floor<milliseconds>(instant);
  auto day = floor<days>(millis);
  year_month_day date{day};
  hh_mm_ss<milliseconds> time{millis - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     time.subseconds().count());
}

}  // namespace norva::platform
