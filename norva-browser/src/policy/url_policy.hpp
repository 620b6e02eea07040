// Which URLs the page of one browser session is allowed to load.
//
// Only https pages on a public host name among the recipe's DOMAINS get through. Local names and
// local or private addresses are always refused, and before navigating we also look at the
// addresses the name resolves to. parse_navigation_url looks at the URL alone (URLs are read by
// the WHATWG rules, norva-url, so "https://127.1/" is the address 127.0.0.1, not a name);
// check_navigation_url adds the resolution, remembered for a while per name.
//
// Threads: a policy is shared by its session, the session's link and its local proxy; checks
// run concurrently. The allowed hosts sit under a reader/writer lock held for one match; the
// address-check cache under a mutex held for one lookup or one store, never while a name
// resolves. Nothing here throws: every refusal is a PolicyDecision.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-browser/src/network.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-platform/src/shared_mutex.hpp"
#include "norva-url/src/url.hpp"

namespace norva::browser {

// The kind of load being judged. JSON names: "mainFrame", "subFrame", "download",
// "subresource". The main and sub frames are judged alike; "subresource" is also what the
// local proxy judges every request as.
enum class RequestKind : uint8_t { MainFrame, SubFrame, Download, Subresource };
const json::EnumDesc& enum_desc(const RequestKind*);

// Refusals come with a reason, and admissions without one.
struct PolicyDecision {
  bool allow = true;
  std::optional<std::string> reason;

  static PolicyDecision admit() { return {}; }
  static PolicyDecision refuse(std::string reason) { return {false, std::move(reason)}; }
  bool operator==(const PolicyDecision&) const = default;
};
// Written as {"allow": boolean, "reason": string}, the reason left out when there is none.
const json::RecordDesc& record_desc(const PolicyDecision*);

class UrlPolicy {
 public:
  // `allowed_hosts` as they will be compared: host names, or "*." and a host name.
  UrlPolicy(std::vector<std::string> allowed_hosts, std::shared_ptr<const BrowserNetwork> network);

  const BrowserNetwork& network() const noexcept { return *network_; }
  const std::shared_ptr<const BrowserNetwork>& shared_network() const noexcept { return network_; }

  // A copy of the allowed hosts as they stand.
  std::vector<std::string> allowed_hosts() const EXCLUDES(hosts_mutex_);
  // Whether `host` (trailing dots dropped, ASCII capitals lowered) matches an allowed entry: a
  // wildcard entry "*.example.com" covers a.example.com and a.b.example.com, yet not
  // example.com itself nor badexample.com; other entries match only exactly. Entries are tried
  // in order.
  bool domain_allowed(std::string_view host) const EXCLUDES(hosts_mutex_);
  // Adds `host` (trailing dots dropped, ASCII capitals lowered) unless an equal entry is there.
  void approve_host(std::string_view host) EXCLUDES(hosts_mutex_);

  // The address check remembered for `name` when it is younger than the limit.
  std::optional<bool> cached_block(const std::string& name) const EXCLUDES(cache_mutex_);
  void remember_block(const std::string& name, bool blocked) const EXCLUDES(cache_mutex_);

 private:
  struct Checked {
    bool blocked = false;
    std::chrono::steady_clock::time_point at;
  };

  std::shared_ptr<const BrowserNetwork> network_;
  mutable SharedMutex hosts_mutex_;
  std::vector<std::string> allowed_hosts_ GUARDED_BY(hosts_mutex_);
  mutable Mutex cache_mutex_;
  mutable std::map<std::string, Checked> cache_ GUARDED_BY(cache_mutex_);
};

// A policy over a recipe's or recording's DOMAINS, in their order, ASCII capitals lowered and
// nothing else changed (duplicates are kept).
std::shared_ptr<UrlPolicy> new_url_policy(const std::vector<std::string>& domains,
                                          std::shared_ptr<const BrowserNetwork> network);

// The synchronous check: the URL alone; no name is resolved.
PolicyDecision parse_navigation_url(const UrlPolicy& policy, std::string_view url,
                                    RequestKind kind);
// The same check of a URL already parsed: the verdict on its serialization (url.href()).
PolicyDecision parse_navigation_url(const UrlPolicy& policy, const url::Url& url, RequestKind kind);

// The synchronous check, then for a host name the address check: the name (with the URL's port,
// 443 when it names none) must resolve, and to public addresses only. A failed resolution
// counts as blocked; the outcome is remembered per name for the network's address-cache limit.
// Runs on the engine's run time.
boost::asio::awaitable<PolicyDecision> check_navigation_url(std::shared_ptr<const UrlPolicy> policy,
                                                            std::string url, RequestKind kind);

// Trailing dots dropped and ASCII capitals lowered: "localhost", names ending ".localhost",
// ".local", ".internal", ".home.arpa" or ".lan", single-label names and the empty name.
bool is_local_host_name(std::string_view host);

bool domain_allowed(const UrlPolicy& policy, std::string_view host);

// This network, private, shared, loopback, link-local, protocol, documentation, benchmarking,
// multicast and reserved IPv4 ranges.
bool is_blocked_ipv4(uint32_t address) noexcept;
// IPv4 by is_blocked_ipv4; IPv6: the unspecified and loopback addresses, IPv4-mapped and the
// general translation prefix by their last 32 bits, the local-use translation prefix, 6to4 by
// its embedded address, multicast, unique local, link- and site-local and documentation. The
// deprecated IPv4-compatible form is not blocked.
bool is_blocked_address(const boost::asio::ip::address& address) noexcept;
// The same for a resolved address; a test resolver's answer counts as public.
bool is_blocked_address(const ResolvedAddress& address) noexcept;
inline bool is_public_address(const boost::asio::ip::address& address) noexcept {
  return !is_blocked_address(address);
}
inline bool is_public_address(const ResolvedAddress& address) noexcept {
  return !is_blocked_address(address);
}

}  // namespace norva::browser
