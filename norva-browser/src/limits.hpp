// The engine's time limits, in one record. The standard values are the only ones the shipped
// library makes; test programs shorten them through the testing library
// (norva-browser/testing/test_network.hpp), so a test of a limit does not wait for it.
#pragma once

#include <chrono>
#include <string>

namespace norva::browser {

namespace testing {
struct ShortLimits;
}

class BrowserLimits {
 public:
  using Duration = std::chrono::milliseconds;

  static BrowserLimits standard() noexcept { return BrowserLimits(); }

  Duration host_request() const noexcept { return host_request_; }            // 60 s per host op
  Duration request_head() const noexcept { return request_head_; }            // 30 s per head
  Duration connect_stagger() const noexcept { return connect_stagger_; }      // 250 ms
  Duration connect_attempt() const noexcept { return connect_attempt_; }      // 10 s
  Duration address_cache() const noexcept { return address_cache_; }          // 60 s
  Duration rules_cache() const noexcept { return rules_cache_; }              // 60 s
  Duration upstream_read() const noexcept { return upstream_read_; }          // 30 s per read
  Duration sign_in_follow_up() const noexcept { return sign_in_follow_up_; }  // 30 s
  // The waits of a page's steps.
  Duration element_wait() const noexcept { return element_wait_; }      // 15 s per element
  Duration option_wait() const noexcept { return option_wait_; }        // 5 s per custom option
  Duration hand_off_field() const noexcept { return hand_off_field_; }  // 3 s per hand-off field
  Duration download_start() const noexcept { return download_start_; }  // 120 s after the click
  Duration page_load() const noexcept { return page_load_; }            // 30 s
  Duration settle() const noexcept { return settle_; }                  // 600 ms after an input

 private:
  friend struct testing::ShortLimits;
  BrowserLimits() = default;

  Duration host_request_ = std::chrono::seconds(60);
  Duration request_head_ = std::chrono::seconds(30);
  Duration connect_stagger_ = std::chrono::milliseconds(250);
  Duration connect_attempt_ = std::chrono::seconds(10);
  Duration address_cache_ = std::chrono::seconds(60);
  Duration rules_cache_ = std::chrono::seconds(60);
  Duration upstream_read_ = std::chrono::seconds(30);
  Duration sign_in_follow_up_ = std::chrono::seconds(30);
  Duration element_wait_ = std::chrono::seconds(15);
  Duration option_wait_ = std::chrono::seconds(5);
  Duration hand_off_field_ = std::chrono::seconds(3);
  Duration download_start_ = std::chrono::seconds(120);
  Duration page_load_ = std::chrono::seconds(30);
  Duration settle_ = std::chrono::milliseconds(600);
};

// Whole seconds of a limit, as messages write it ("within 60 s").
inline long long whole_seconds(BrowserLimits::Duration limit) noexcept {
  return std::chrono::duration_cast<std::chrono::seconds>(limit).count();
}

// Seconds as a plain decimal number, as step messages write them: "15", "0.25", "1.5".
std::string decimal_seconds(BrowserLimits::Duration limit);

}  // namespace norva::browser
