/*
 * Builds a network for tests from three replaceable parts: name lookup from a table, time limits
 * and a clock. test_network bundles them into one constant BrowserNetwork, while the resolver's
 * table and the test clock can still be changed through the shared pointers the test keeps.
 */
#include "norva-browser/testing/test_network.hpp"

#include <boost/asio/ip/address.hpp>

#include <fmt/format.h>

namespace norva::browser::testing {

TestNameResolver::TestNameResolver(Names names) : names_(std::move(names)) {}

void TestNameResolver::add(const std::string& name, std::vector<std::string> addresses) {
  const MutexLock lock(mutex_);
  // Replaces the whole address list of a name that is already there.
  names_[name] = std::move(addresses);
}

boost::asio::awaitable<std::vector<ResolvedAddress>> TestNameResolver::resolve(std::string host,
                                                                               uint16_t port) {
  namespace ip = boost::asio::ip;
  // Counted before anything can fail, so literals and unknown names count too.
  calls_.fetch_add(1);
  boost::system::error_code error;
  // The overload with an error code does not throw; an error just means that the host is a name
  // and goes to the table.
  const ip::address literal = ip::make_address(host, error);
  if (!error)
    co_return std::vector<ResolvedAddress>{ResolvedAddress(ip::tcp::endpoint(literal, port))};
  std::vector<std::string> texts;
  {
    const MutexLock lock(mutex_);
    const auto it = names_.find(host);
    if (it == names_.end()) throw EngineError(fmt::format("{} is not a test name", host));
    // Copied so that the lock is released before the addresses are parsed.
    texts = it->second;
  }
  std::vector<ResolvedAddress> out;
  for (const std::string& text : texts) {
    // A table entry that is not an IP address makes make_address throw, which fails the lookup.
    ResolvedAddress address(ip::tcp::endpoint(ip::make_address(text), port));
    address.counts_as_public_ = address.address().is_loopback();
    out.push_back(std::move(address));
  }
  co_return out;
}

// Presence decides, not the value: a limit set to zero is applied as zero, and an empty one keeps
// the standard value.
BrowserLimits ShortLimits::make() const {
  BrowserLimits limits = BrowserLimits::standard();
  if (host_request) limits.host_request_ = *host_request;
  if (request_head) limits.request_head_ = *request_head;
  if (connect_stagger) limits.connect_stagger_ = *connect_stagger;
  if (connect_attempt) limits.connect_attempt_ = *connect_attempt;
  if (address_cache) limits.address_cache_ = *address_cache;
  if (rules_cache) limits.rules_cache_ = *rules_cache;
  if (upstream_read) limits.upstream_read_ = *upstream_read;
  if (sign_in_follow_up) limits.sign_in_follow_up_ = *sign_in_follow_up;
  if (element_wait) limits.element_wait_ = *element_wait;
  if (option_wait) limits.option_wait_ = *option_wait;
  if (hand_off_field) limits.hand_off_field_ = *hand_off_field;
  if (download_start) limits.download_start_ = *download_start;
  if (page_load) limits.page_load_ = *page_load;
  if (settle) limits.settle_ = *settle;
  return limits;
}

std::shared_ptr<const BrowserNetwork> test_network(std::shared_ptr<TestNameResolver> resolver,
                                                   BrowserLimits limits,
                                                   std::shared_ptr<TestClock> clock) {
  // The lambda holds its own shared pointer, so the test clock lives as long as the network's
  // clock function does.
  MonotonicClock now = clock ? MonotonicClock([clock] { return clock->now(); })
                             : MonotonicClock([] { return std::chrono::steady_clock::now(); });
  return std::make_shared<const BrowserNetwork>(
      BrowserNetwork{std::move(resolver), limits, std::move(now)});
}

}  // namespace norva::browser::testing
