#include "norva-sdk/src/clock.hpp"

#include "norva-error/src/no_destructor.hpp"

#include "norva-sqlite/src/clock.hpp"

#include <fmt/format.h>

namespace norva::sdk {

namespace {

class RealClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point monotonic_now() const override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point system_now() const override {
    return std::chrono::system_clock::now();
  }
};

}  // namespace

const Clock& system_clock() noexcept {
  static const norva::NoDestructor<RealClock> clock;
  return *clock;
}

std::string format_rfc3339_millis(std::chrono::system_clock::time_point t) {
  // The stores stamp rows in the same form; one formatter serves both.
  return sqlite::format_utc_millis(t);
}

std::string now_rfc3339_millis(const Clock& clock) {
  return format_rfc3339_millis(clock.system_now());
}

}  // namespace norva::sdk
