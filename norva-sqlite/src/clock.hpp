// The stores' time stamps: UTC text "YYYY-MM-DDTHH:MM:SS.mmmZ" (milliseconds, a literal Z).
// The form is fixed so that text order is time order; statements compare and sort these texts.
//
// Stores that take the current time themselves read it through a Clock, so tests can fix it.
// Clocks are called from the thread that uses the store; SystemClock is stateless and safe
// from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace norva::sqlite {

// Formats an instant as the stores' UTC millisecond text (sub-millisecond parts truncated).
std::string format_utc_millis(std::chrono::system_clock::time_point instant);

class Clock {
 public:
  virtual ~Clock() = default;
  // The current UTC time as format_utc_millis text.
  virtual std::string now_utc_millis() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::string now_utc_millis() const override;
};

// A shared SystemClock.
std::shared_ptr<const Clock> system_clock();

}  // namespace norva::sqlite
