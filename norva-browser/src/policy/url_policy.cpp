/*
 * Judges whether a URL may be loaded, first by its text and then, for host names, by the addresses
 * behind the name. Both synchronous checks end in judge_parsed, which goes by scheme, host type,
 * local names and finally the allowed hosts. check_navigation_url starts from the same verdict and
 * resolves a name only when that verdict admits it and the cache holds no fresh answer. The
 * allowed hosts and the address cache have separate locks, and neither is held while a name
 * resolves.
 */
#include "norva-browser/src/policy/url_policy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-url/src/url.hpp"

namespace norva::browser {

const json::EnumDesc& enum_desc(const RequestKind*) {
  // Built on the first call and never destroyed, so it stays usable during program exit. The names
  // stand in the order of RequestKind's enumerators.
  static const NoDestructor<json::EnumDesc> d(json::enumeration(
      "BrowserRequestKind", {"mainFrame", "subFrame", "download", "subresource"}));
  return *d;
}

const json::RecordDesc& record_desc(const PolicyDecision*) {
  using T = PolicyDecision;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "PolicyDecision", {json::field<&T::allow>("allow"),
                         json::field<&T::reason>("reason", {.presence = json::Presence::DefaultNone,
                                                            .omit_empty = true})}));
  return *d;
}

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view without_trailing_dots(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

// A domain as the browser writes it: the browser percent-escapes a "*" in a host, which the URL
// Standard keeps ("https://a*b.example/" opens a%2Ab.example); every other domain it writes as
// the parser reads it.
std::string browser_domain(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  for (char c : domain) {
    // Only "*" is rewritten, so a result that differs from the input means that the host held one;
    // judge_parsed relies on this comparison.
    if (c == '*') {
      out += "%2A";
    } else {
      out += c;
    }
  }
  return out;
}

// A verdict together with the URL it was reached on, so that the address check need not parse
// again. parsed is empty for "about:blank" and for text that is not a URL.
struct Judged {
  PolicyDecision decision;
  std::optional<url::Url> parsed;
};

// The verdict on a parsed URL, after the exact "about:blank" text.
PolicyDecision judge_parsed(const UrlPolicy& policy, const url::Url& parsed, RequestKind kind) {
  const std::string& scheme = parsed.scheme;
  auto scheme_refused = [&] {
    return PolicyDecision::refuse(fmt::format("the {}: scheme is not allowed", scheme));
  };
  // A data: URL has no host to judge, so it is admitted only as content inside a page and never as
  // a page, frame or download.
  if (scheme == "data") {
    if (kind == RequestKind::Subresource) return PolicyDecision::admit();
    return scheme_refused();
  }
  // Unlike data:, a blob: URL is also admitted as a download; frames are still refused.
  if (scheme == "blob") {
    if (kind == RequestKind::Download || kind == RequestKind::Subresource) {
      return PolicyDecision::admit();
    }
    return scheme_refused();
  }
  if (scheme != "https") return scheme_refused();
  // This must come before the host is dereferenced below, because a parsed URL may carry no host
  // at all.
  if (!parsed.host || parsed.host->type == url::HostType::Empty) {
    return PolicyDecision::refuse("the URL has no host");
  }
  const url::Host& host = *parsed.host;
  if (host.type == url::HostType::Ipv4 || host.type == url::HostType::Ipv6) {
    const boost::asio::ip::address address =
        host.type == url::HostType::Ipv4
            ? boost::asio::ip::address(boost::asio::ip::address_v4(host.ipv4))
            : [&host] {
                boost::asio::ip::address_v6::bytes_type bytes;
                // The parser holds eight 16-bit pieces and Asio wants sixteen bytes in network
                // order: the piece 0x2001 becomes the bytes 0x20 and 0x01.
                for (size_t i = 0; i < 8; ++i) {
                  bytes[2 * i] = static_cast<unsigned char>(host.ipv6[i] >> 8);
                  bytes[2 * i + 1] = static_cast<unsigned char>(host.ipv6[i] & 0xFF);
                }
                return boost::asio::ip::address(boost::asio::ip::address_v6(bytes));
              }();
    // Asked before the kind is looked at, so a blocked address is refused for subresources too. A
    // public literal address then passes only as a subresource, because DOMAINS is about names.
    if (is_blocked_address(address)) {
      return PolicyDecision::refuse("local and private addresses are not allowed");
    }
    if (kind == RequestKind::Subresource) return PolicyDecision::admit();
    return PolicyDecision::refuse("navigation must use a host name from DOMAINS");
  }
  // Comes before the allowed hosts are consulted, so an entry such as "localhost" in DOMAINS
  // cannot admit a local name.
  if (is_local_host_name(host.text)) {
    return PolicyDecision::refuse("local host names are not allowed");
  }
  if (kind == RequestKind::Subresource) return PolicyDecision::admit();
  // A navigation is judged by the host the browser will open, and a refusal names that host.
  const std::string visited = browser_domain(host.text);
  // A host with "*" is refused even when an entry matches its text: "a*b.example" would fit
  // "*.example", but the browser opens a%2Ab.example, which is the name the refusal gives.
  if (visited == host.text && policy.domain_allowed(host.text)) return PolicyDecision::admit();
  return PolicyDecision::refuse(fmt::format("{} is not in this recipe's DOMAINS", visited));
}

Judged judge(const UrlPolicy& policy, std::string_view text, RequestKind kind) {
  // Compared as exact text, before parsing. A download of about:blank goes on to judge_parsed and
  // is refused there for its scheme.
  if (text == "about:blank" && kind != RequestKind::Download) return {PolicyDecision::admit(), {}};
  std::optional<url::Url> parsed = url::parse(text);
  if (!parsed) return {PolicyDecision::refuse("not a valid URL"), {}};
  PolicyDecision decision = judge_parsed(policy, *parsed, kind);
  return {std::move(decision), std::move(parsed)};
}

bool in_v4(uint32_t address, uint32_t network, int bits) noexcept {
  return (address >> (32 - bits)) == (network >> (32 - bits));
}

// Reads four bytes in network order, so at must not exceed 12. Each byte is widened to uint32_t
// before the shift, which keeps the top byte out of a signed int.
uint32_t v4_at(const boost::asio::ip::address_v6::bytes_type& b, size_t at) noexcept {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         uint32_t{b[at + 3]};
}

}  // namespace

UrlPolicy::UrlPolicy(std::vector<std::string> allowed_hosts,
                     std::shared_ptr<const BrowserNetwork> network)
    : network_(std::move(network)), allowed_hosts_(std::move(allowed_hosts)) {}

std::vector<std::string> UrlPolicy::allowed_hosts() const {
  // The entries are copied under the lock because approve_host may reallocate the vector at the
  // same time.
  const ReaderLock lock(hosts_mutex_);
  return allowed_hosts_;
}

void UrlPolicy::approve_host(std::string_view host) {
  std::string normalized = ascii_lower(without_trailing_dots(host));
  // The search and the insertion share one writer lock, so two threads approving the same host
  // cannot both add it.
  const WriterLock lock(hosts_mutex_);
  if (std::find(allowed_hosts_.begin(), allowed_hosts_.end(), normalized) == allowed_hosts_.end()) {
    allowed_hosts_.push_back(std::move(normalized));
  }
}

bool UrlPolicy::domain_allowed(std::string_view host) const {
  const std::string normalized = ascii_lower(without_trailing_dots(host));
  const ReaderLock lock(hosts_mutex_);
  for (const std::string& entry : allowed_hosts_) {
    if (entry.size() >= 2 && entry.starts_with("*.")) {
      const std::string_view rest = std::string_view(entry).substr(2);
      // The size test keeps the index below from wrapping round. For "*.example.com" the rest has
      // 11 characters: "a.example.com" has 13, and index 1 is a dot, so it matches;
      // "badexample.com" has 14, and index 2 is "d", so it does not.
      if (normalized.size() > rest.size() && normalized.ends_with(rest) &&
          normalized[normalized.size() - rest.size() - 1] == '.') {
        return true;
      }
    } else if (entry == normalized) {
      return true;
    }
  }
  return false;
}

std::optional<bool> UrlPolicy::cached_block(const std::string& name) const {
  const auto now = network_->clock();
  const MutexLock lock(cache_mutex_);
  const auto it = cache_.find(name);
  // An entry exactly as old as the limit already counts as stale. Stale entries are not erased
  // here; the next remember_block for the name overwrites them.
  if (it == cache_.end() || now - it->second.at >= network_->limits.address_cache()) {
    return std::nullopt;
  }
  return it->second.blocked;
}

// Const, with a mutable cache, because the checks hold the policy as const. An entry speaks only
// of a name's addresses, so approving a host does not make it outdated.
void UrlPolicy::remember_block(const std::string& name, bool blocked) const {
  const auto now = network_->clock();
  const MutexLock lock(cache_mutex_);
  cache_[name] = Checked{blocked, now};
}

std::shared_ptr<UrlPolicy> new_url_policy(const std::vector<std::string>& domains,
                                          std::shared_ptr<const BrowserNetwork> network) {
  std::vector<std::string> hosts;
  hosts.reserve(domains.size());
  for (const std::string& domain : domains) hosts.push_back(ascii_lower(domain));
  return std::make_shared<UrlPolicy>(std::move(hosts), std::move(network));
}

PolicyDecision parse_navigation_url(const UrlPolicy& policy, std::string_view url,
                                    RequestKind kind) {
  return judge(policy, url, kind).decision;
}

PolicyDecision parse_navigation_url(const UrlPolicy& policy, const url::Url& url,
                                    RequestKind kind) {
  // The text of a parsed URL is its serialization, which parses back to the same URL.
  if (url.scheme == "about" && kind != RequestKind::Download && url.href() == "about:blank") {
    return PolicyDecision::admit();
  }
  return judge_parsed(policy, url, kind);
}

boost::asio::awaitable<PolicyDecision> check_navigation_url(std::shared_ptr<const UrlPolicy> policy,
                                                            std::string url, RequestKind kind) {
  Judged judged = judge(*policy, url, kind);
  // Only an admitted URL with a host name needs the lookup. Literal addresses were already judged
  // from the URL, and about:blank has no parsed URL.
  if (!judged.decision.allow || !judged.parsed || !judged.parsed->host ||
      judged.parsed->host->type != url::HostType::Domain) {
    co_return judged.decision;
  }
  const std::string name = ascii_lower(judged.parsed->host->text);
  std::optional<bool> blocked = policy->cached_block(name);
  // No lock spans the lookup, so two checks of one name may both resolve it; the later store then
  // replaces the earlier one.
  if (!blocked) {
    bool refused = false;
    try {
      const std::vector<ResolvedAddress> addresses = co_await policy->network().resolver->resolve(
          name, judged.parsed->port_or_default().value_or(443));
      refused = addresses.empty();
      // One blocked address refuses the whole name, even among public ones, since the choice of
      // address to connect to is not made here.
      for (const ResolvedAddress& address : addresses) {
        if (is_blocked_address(address)) {
          refused = true;
          break;
        }
      }
    } catch (const std::exception&) {
      refused = true;
    }
    // Failures are stored as well, so a name that did not resolve stays refused until its entry
    // reaches the cache limit.
    policy->remember_block(name, refused);
    blocked = refused;
  }
  if (*blocked) {
    co_return PolicyDecision::refuse(
        fmt::format("{} does not resolve, or resolves to a local or private address", name));
  }
  co_return judged.decision;
}

bool is_local_host_name(std::string_view host) {
  const std::string name = ascii_lower(without_trailing_dots(host));
  if (name.empty()) return true;
  if (name == "localhost") return true;
  // Each suffix starts with its dot, so only whole labels count: "printer.local" matches and
  // "mylocal.example" does not.
  for (std::string_view suffix : {".localhost", ".local", ".internal", ".home.arpa", ".lan"}) {
    if (name.ends_with(suffix)) return true;
  }
  return name.find('.') == std::string::npos;
}

bool domain_allowed(const UrlPolicy& policy, std::string_view host) {
  return policy.domain_allowed(host);
}

// Takes the address in host order, with the first octet in the top byte. The prefix lengths matter
// as much as the bases: 0xC6120000 with 15 bits covers both 198.18.x.x and 198.19.x.x.
bool is_blocked_ipv4(uint32_t a) noexcept {
  return in_v4(a, 0x00000000, 8) ||   // this network
         in_v4(a, 0x0A000000, 8) ||   // private
         in_v4(a, 0x64400000, 10) ||  // shared address space
         in_v4(a, 0x7F000000, 8) ||   // loopback
         in_v4(a, 0xA9FE0000, 16) ||  // link-local
         in_v4(a, 0xAC100000, 12) ||  // private
         in_v4(a, 0xC0000000, 24) ||  // protocol assignments
         in_v4(a, 0xC0000200, 24) ||  // documentation
         in_v4(a, 0xC0A80000, 16) ||  // private
         in_v4(a, 0xC6120000, 15) ||  // benchmarking
         in_v4(a, 0xC6336400, 24) ||  // documentation
         in_v4(a, 0xCB007100, 24) ||  // documentation
         in_v4(a, 0xE0000000, 4) ||   // multicast
         in_v4(a, 0xF0000000, 4);     // reserved, broadcast included
}

bool is_blocked_address(const boost::asio::ip::address& address) noexcept {
  if (address.is_v4()) return is_blocked_ipv4(address.to_v4().to_uint());
  const boost::asio::ip::address_v6::bytes_type b = address.to_v6().to_bytes();
  bool zero_prefix = true;  // the first 96 bits are zero
  for (size_t i = 0; i < 12; ++i) zero_prefix = zero_prefix && b[i] == 0;
  if (zero_prefix && b[12] == 0 && b[13] == 0 && b[14] == 0 && (b[15] == 0 || b[15] == 1)) {
    return true;  // unspecified, loopback
  }
  bool mapped = b[10] == 0xFF && b[11] == 0xFF;
  for (size_t i = 0; i < 10; ++i) mapped = mapped && b[i] == 0;
  if (mapped) return is_blocked_ipv4(v4_at(b, 12));
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B) {
    if (b[4] == 0x00 && b[5] == 0x01) return true;  // local-use translation, 64:ff9b:1::/48
    return is_blocked_ipv4(v4_at(b, 12));           // 64:ff9b::/32
  }
  if (b[0] == 0x20 && b[1] == 0x02) return is_blocked_ipv4(v4_at(b, 2));  // 6to4
  if (b[0] == 0xFF) return true;                                          // multicast
  // The mask drops the lowest bit, so that first bytes 0xFC and 0xFD both match.
  if ((b[0] & 0xFE) == 0xFC) return true;                                 // unique local
  // The two top bits of the second byte tell the ranges apart: 10 is link-local (fe80::/10) and 11
  // is site-local (fec0::/10).
  if (b[0] == 0xFE && ((b[1] & 0xC0) == 0x80 || (b[1] & 0xC0) == 0xC0)) {
    return true;  // link-local, site-local
  }
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return true;  // documentation
  return false;
}

bool is_blocked_address(const ResolvedAddress& address) noexcept {
  if (address.counts_as_public()) return false;
  return is_blocked_address(address.address());
}

}  // namespace norva::browser
