#include "norva-sdk/src/clock.hpp"

#include "norva-sqlite/src/clock.hpp"

namespace norva::sdk {

std::string format_rfc3339_millis(std::chrono::system_clock::time_point t) {
  // The stores stamp rows in the same form; one formatter serves both.
  return sqlite::format_utc_millis(t);
}

std::string now_rfc3339_millis(const platform::Env& env) {
  return format_rfc3339_millis(env.now());
}

}  // namespace norva::sdk
