// Outbound HTTP of the host: the connectors' requests and the recipes' web fetch.
//
// Connector requests go through a client built for the one request: the platform's trusted
// roots plus the certificates named by NORVA_EXTRA_CA_FILE (read once per process), the proxy
// variables as the system sets them, a 15-second connect limit and a 180-second limit on the
// whole exchange. "PUT", "POST", "PATCH" and "DELETE" select that method; every other text is
// sent as GET. The connector's headers go out in its order with nothing added but what HTTP
// needs (Host, the process's User-Agent unless the connector sends one, Content-Length): no
// default Accept or Content-Type. Certificates are always verified. Any status is an answer.
// An answer holds at most connectors::kMaxConnectorReplyBytes (128 MiB; a longer one fails with
// connectors::ReplyTooLarge), and comes back without the secrets its request sent (headers
// named as credentials, secret query parameters and body fields; inference::Redaction), so no
// connector can pass a peer's repetition of them on; headers the connector marks secret are
// taken out as well.
//
// A recipe fetch reaches only https addresses that the egress rule lets through: the host is
// resolved once, every address is checked, and the connection is made only to those checked
// addresses (each connection's address is checked again), so a second lookup cannot lead it
// elsewhere. No proxy is used, redirects are not followed, and at most 16,777,216 bytes are read.
// Loopback addresses are refused like every other non-public one; tests relax that for their
// local servers only through testing::loopback_fetch_rules(), which the shipped libraries do not
// contain.
//
// Threads: any thread; every call blocks until the exchange ends. Errors: chat::HostError with
// the texts below.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-inference/src/extra_ca.hpp"

namespace norva::platform {
class Env;
class Environment;
}  // namespace norva::platform

namespace norva::chat_host {

// Whether a recipe may connect to the address (IPv4 dotted or IPv6 text, no brackets). Refused:
// the IPv4 blocks 0/8, 10/8, 127/8, 100.64/10, 169.254/16, 172.16/12, 192.0.0/24, 192.0.2/24,
// 192.168/16, 198.18/15, 198.51.100/24, 203.0.113/24, 224/4 and everything from 240.0.0.0;
// every IPv6 address outside 2000::/3, and inside it 2001::/32 and 2001:db8::/32; a 2002::/16
// address is judged by the IPv4 address it embeds. Text that is no address is refused.
bool check_address_reachable(std::string_view address) noexcept;

// The extra trusted certificates live beside the shared HTTP client (norva-inference).
using inference::ExtraCaBundle;
using inference::load_extra_ca_bundle;
// The process's bundle (inference::process_extra_ca_bundle), loaded on first use and kept;
// honoured in every build. When it holds certificates, the chat host's first use writes one log
// line (info): "NORVA_EXTRA_CA_FILE is set: connector HTTPS clients also trust its CA
// certificates (development only)" with `path` and `count`.
const ExtraCaBundle& process_extra_ca_bundle();

// One connector request; `body` is sent when present. `direct` (the connector's connection
// flag) turns off the proxy handling that is otherwise on. The headers named in `secret_headers`
// are sent marked secret (inference::HttpHeader::secret).
struct ConnectorExchange {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  bool direct = false;
  std::vector<std::string> secret_headers = {};
};
// Fails with the bundle's loading error, the client's text when it cannot be built, the HTTP
// layer's text for a header it refuses or a transport failure, "reading the response body
// failed: {}" when the body breaks off, and ReplyTooLarge for an answer over the limit. The
// exchange limit runs on `env`'s clock (the kit's).
connectors::HttpReply connector_http(const ConnectorExchange& exchange, const ExtraCaBundle& bundle,
                                     const platform::Environment& environment, platform::Env& env,
                                     std::stop_token stop);

// The addresses a host name resolves to (texts), or the lookup's failure text (thrown as
// std::runtime_error).
using HostResolver = std::function<std::vector<std::string>(const std::string& host)>;
HostResolver system_resolver();

class FetchRules;
namespace testing {
// Rules that also reach loopback addresses and trust the given test authority (PEM): for tests
// that serve the fetch themselves. Defined in the test executables only.
FetchRules loopback_fetch_rules(std::shared_ptr<const std::string> trusted_pem);
}  // namespace testing

// How a fetch may connect: the shipped rules (default) reach public addresses only and trust
// the platform's roots only.
class FetchRules {
 public:
  FetchRules() = default;
  bool loopback_allowed() const noexcept { return loopback_allowed_; }
  const std::shared_ptr<const std::string>& trusted_pem() const noexcept { return trusted_pem_; }

 private:
  friend FetchRules testing::loopback_fetch_rules(std::shared_ptr<const std::string>);
  bool loopback_allowed_ = false;
  std::shared_ptr<const std::string> trusted_pem_;
};

inline constexpr uint64_t kMaxFetchBytes = 16'777'216;

// The recipe fetch. Texts: "fetch: not a valid URL: {url}", "fetch: only https URLs may be
// fetched, not {scheme}", "fetch: the URL has no host", "fetch: {host} is not an address a
// recipe may reach", "fetch: {host} has no address", "fetch: {host} could not be looked up:
// {reason}", "fetch: {host} resolves to an address a recipe may not reach", "fetch: the server
// answered {status}; recipe fetch does not follow redirects", "fetch: the response is larger
// than 16777216 bytes, the most a recipe may fetch", and "fetch: {reason}" for other failures;
// when the environment names a proxy (HTTPS_PROXY, https_proxy, ALL_PROXY, all_proxy, the first
// set and not empty) a failure to reach the server reads "fetch: {reason} could not be reached
// directly, and this system is set to use a proxy ({proxy}); recipe fetch does not support
// proxies yet". The exchange limit runs on `env`'s clock (the kit's).
connectors::HttpReply recipe_fetch(std::string_view url, const FetchRules& rules,
                                   const HostResolver& resolve,
                                   const platform::Environment& environment, platform::Env& env,
                                   std::stop_token stop);

}  // namespace norva::chat_host
