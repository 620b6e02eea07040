// A wake-up for a voice operation's main loop: whatever became ready notifies it.
// Single-threaded (the run time's); the flag keeps a notice that came before the wait.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <optional>

namespace norva::voice {

class Wake {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Wake(const boost::asio::any_io_executor& executor) : timer_(executor) {}
  // The timer is touched only when a wait is under way: a notice while the loop works costs
  // nothing but the flag.
  void notify() {
    notified_ = true;
    if (waiting_) timer_.cancel();
  }
  // Until notified, or until `deadline`.
  boost::asio::awaitable<void> wait(std::optional<Clock::time_point> deadline) {
    if (!notified_) {
      timer_.expires_at(deadline.value_or(Clock::time_point::max()));
      waiting_ = true;
      auto [ec] = co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      (void)ec;
      waiting_ = false;
    }
    notified_ = false;
  }

 private:
  boost::asio::steady_timer timer_;
  bool notified_ = false;
  bool waiting_ = false;
};

}  // namespace norva::voice
