// The test side of the engine's network: the test resolver, shortened limits and a clock the
// test moves. Test code only; the shipped library has none of it.
//
//   auto resolver = std::make_shared<TestNameResolver>(
//       TestNameResolver::Names{{"bank.example", {"127.0.0.1"}}});
//   auto clock = std::make_shared<TestClock>();
//   auto network = test_network(resolver, ShortLimits{.host_request = 1s}.make(), clock);
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norva-browser/src/network.hpp"
#include "norva-browser/src/policy/name_resolver.hpp"
#include "norva-platform/src/mutex.hpp"

namespace norva::browser::testing {

// A fixed table of test names, each with its addresses. The loopback addresses it answers for a
// name (the test's own servers) count as public for the URL policy and the proxy; any other
// address of the table keeps its range (so a name can mix a public and a private address). An
// IP literal answers as itself, unmarked, so every rule on addresses holds for it; every other
// name fails without a lookup. Counts its calls.
class TestNameResolver final : public NameResolver {
 public:
  using Names = std::map<std::string, std::vector<std::string>>;  // name to address texts
  explicit TestNameResolver(Names names = {});

  void add(const std::string& name, std::vector<std::string> addresses) EXCLUDES(mutex_);
  size_t calls() const noexcept { return calls_.load(); }

  boost::asio::awaitable<std::vector<ResolvedAddress>> resolve(std::string host,
                                                               uint16_t port) override;

 private:
  std::atomic<size_t> calls_{0};
  Mutex mutex_;
  Names names_ GUARDED_BY(mutex_);
};

// Limits of which a test shortens some; the others keep their standard values.
struct ShortLimits {
  using Duration = BrowserLimits::Duration;
  std::optional<Duration> host_request = std::nullopt;
  std::optional<Duration> request_head = std::nullopt;
  std::optional<Duration> connect_stagger = std::nullopt;
  std::optional<Duration> connect_attempt = std::nullopt;
  std::optional<Duration> address_cache = std::nullopt;
  std::optional<Duration> rules_cache = std::nullopt;
  std::optional<Duration> upstream_read = std::nullopt;
  std::optional<Duration> sign_in_follow_up = std::nullopt;
  std::optional<Duration> element_wait = std::nullopt;
  std::optional<Duration> option_wait = std::nullopt;
  std::optional<Duration> hand_off_field = std::nullopt;
  std::optional<Duration> download_start = std::nullopt;
  std::optional<Duration> page_load = std::nullopt;
  std::optional<Duration> settle = std::nullopt;

  BrowserLimits make() const;
};

// A monotonic clock that stands still until the test moves it.
class TestClock {
 public:
  std::chrono::steady_clock::time_point now() const noexcept {
    return start_ + std::chrono::nanoseconds(offset_.load());
  }
  void advance(std::chrono::steady_clock::duration by) noexcept {
    offset_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(by).count());
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<int64_t> offset_{0};
};

// A network over the test resolver: the given limits, and the test clock when given (the
// steady clock otherwise).
std::shared_ptr<const BrowserNetwork> test_network(std::shared_ptr<TestNameResolver> resolver,
                                                   BrowserLimits limits = BrowserLimits::standard(),
                                                   std::shared_ptr<TestClock> clock = nullptr);

}  // namespace norva::browser::testing
