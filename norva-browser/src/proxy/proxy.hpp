// The local proxy of a browser session: a small HTTP proxy on the loopback interface through
// which the browser host sends all of that session's browser traffic. It judges every request
// with the session's URL policy, refuses what the policy refuses (a 403 answer and a Blocked
// event for the session) and passes everything else on, straight out or, when the browser host
// reports a network proxy ("resolveProxy"), through that proxy. CONNECT tunnels are
// carried either way; a request in absolute form only through the network's proxy (a direct
// one would put an https page's request in the clear on its port: it is refused).
//
// start_browser_proxy opens a session: it starts the proxy, puts the session's link into the
// bridge's table and asks the host to open the page through the proxy (op "open").
//
// Threads: everything runs on the engine's run time; LocalProxy::stop() may be called from any
// thread. The pure readers below (rules, heads, chunked bodies, address order) from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "norva-browser/src/bridge/bridge.hpp"
#include "norva-browser/src/bridge/host_session.hpp"
#include "norva-url/src/url.hpp"

namespace norva::browser {

enum class SessionPurpose : uint8_t { Record, Replay };

struct ProxyState;

class LocalProxy : public std::enable_shared_from_this<LocalProxy> {
 public:
  // Binds "127.0.0.1:0" and starts the accept loop (on the engine's thread). Throws the bind
  // error.
  static std::shared_ptr<LocalProxy> start(std::shared_ptr<ProxyState> state);
  ~LocalProxy();

  // The port the system chose.
  uint16_t port() const noexcept { return port_; }
  // Closes the listener and ends every connection the proxy serves. Any thread; idempotent.
  void stop();

  struct Impl;

 private:
  LocalProxy() = default;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

// Opens a page for `session_id` under `policy` through a new local proxy: op "open" with
// `purpose` ("record" or "replay") and `proxy` ("127.0.0.1:" and the port). A failed open takes
// the session out of the table again and stops the proxy.
asio::awaitable<std::shared_ptr<HostSession>> start_browser_proxy(
    std::shared_ptr<BrowserBridge> bridge, std::string session_id,
    std::shared_ptr<const UrlPolicy> policy, SessionPurpose purpose);

// ---- the readers of the proxy ------------------------------------------------------------------

namespace proxy_rule {
struct Direct {
  bool operator==(const Direct&) const = default;
};
struct Proxy {
  std::string address;  // host, colon, port
  bool operator==(const Proxy&) const = default;
};
}  // namespace proxy_rule
using ProxyRule = std::variant<proxy_rule::Direct, proxy_rule::Proxy>;

// The host's rule text ("PROXY host:port; DIRECT"): PROXY entries with an address and DIRECT
// entries in order; an empty text is DIRECT. Throws EngineError "this network's proxy setting
// ({}) is not one automations can use yet" when only unusable entries (SOCKS5, HTTPS, ...) are
// given.
std::vector<ProxyRule> parse_proxy_rules(std::string_view text);

// The value of the first header line of `head` whose name is `name` (ASCII case ignored),
// trimmed and in small letters.
std::optional<std::string> header_value(std::string_view head, std::string_view name);

// Where a complete chunked body ends within `bytes` (trailers included), or nothing while it is
// incomplete.
std::optional<size_t> chunked_body_end(std::string_view bytes);

// The head to forward: `first_line` (or the head's own request line), the header lines but
// empty ones and Proxy-Connection, Keep-Alive and Connection, then "Connection: close".
std::string filter_request_head(std::string_view head, std::optional<std::string_view> first_line);

// The URL's host without brackets and its port (or the scheme's); EngineError "{} has no host"
// or "{} has no port" with the URL.
std::pair<std::string, uint16_t> split_host_port(const url::Url& url);

// Which address to try next: starting with IPv6, we take one address of each family in turn
// (keeping the resolver's order within a family), and once one family runs out the rest of the
// other comes last.
std::vector<boost::asio::ip::tcp::endpoint> connection_order(
    std::vector<boost::asio::ip::tcp::endpoint> endpoints);

// One attempt per address, the one in position k starting k × the stagger later, each with the
// connect limit; the first to connect wins and the others are cancelled. EngineError "no
// address to connect to", the last attempt's error ("connecting to {} timed out", "connecting to
// {}: {}"), or "no address answered".
asio::awaitable<boost::asio::ip::tcp::socket> connect_any_address(
    std::vector<boost::asio::ip::tcp::endpoint> endpoints, const BrowserLimits& limits);

// "127.0.0.1:443", "[::1]:443".
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace norva::browser
