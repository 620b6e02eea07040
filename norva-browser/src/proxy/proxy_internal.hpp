// The pieces of the local proxy that its sources share: the per-session state, request heads,
// route outcomes, the network proxy's answers and the relay.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "norva-browser/src/proxy/proxy.hpp"
#include "norva-platform/src/mutex.hpp"

namespace norva::browser {

using boost::asio::ip::tcp;

// Shared by every connection of one session's proxy.
struct ProxyState {
  std::shared_ptr<BrowserBridge> bridge;
  std::string session_id;
  std::shared_ptr<const UrlPolicy> policy;
  std::shared_ptr<SessionLink> link;  // where refusals go, as Blocked events

  struct CachedRules {
    std::vector<ProxyRule> rules;
    std::chrono::steady_clock::time_point at;
  };
  Mutex rules_mutex;
  std::map<std::string, CachedRules> rules_cache GUARDED_BY(rules_mutex);

  const BrowserNetwork& network() const noexcept { return policy->network(); }
};

// A request head as the browser sent it.
struct ProxyRequestHead {
  std::string head;    // up to and including the blank line
  std::string method;  // the request line's first word
  std::string target;  // its second word
  std::string rest;    // what came after the head
};

// The bytes of a request head as reads bring them: complete once "\r\n\r\n" is among them.
class ProxyHeadBuffer {
 public:
  // Adds what one read brought; whether the head is complete. EngineError "the request head is
  // too large" once more than 16,384 bytes are buffered without the terminator.
  bool take(const char* bytes, size_t count);
  // Once complete: the head up to and including its blank line, its request line's first two
  // words, and what came after it.
  ProxyRequestHead head() const;

 private:
  std::string buffer_;
  size_t end_ = std::string::npos;
};

// Reads a head: reads of at most 2,048 bytes until "\r\n\r\n", at most 16,384 bytes buffered
// without it; nothing when it is not complete within `limit`. EngineError "the client closed
// before sending a request", "the request head is too large", or the read error. Puts the
// socket into non-blocking mode (what the client has already sent is read without a timer).
asio::awaitable<std::optional<ProxyRequestHead>> read_proxy_request_head(
    tcp::socket& socket, std::chrono::steady_clock::duration limit);

// Whether the request line begins "{method} {target} ": its first two words as they came, one
// space apart and the target followed by a space, so that any reader of the line, the network's
// proxy among them, finds the target we read.
bool target_stands_alone(const ProxyRequestHead& request);

// The https URL of a CONNECT's destination when the request names it exactly: its target stands
// alone in the request line and is "host:port", the host a registered name (ASCII letters,
// digits, "-", "_" and dots) or a dotted IPv4 address, each as the URL parser reads it back
// (ASCII case aside), or an IPv6 address in brackets, and the port 1 to 65535 in decimal without
// a leading zero. Nothing otherwise: the network's proxy is handed the request line as the
// browser wrote it, so a target that a proxy could read as another destination (userinfo, a
// path, a backslash, a percent-escape, a blank, a number form of an address) is never judged in
// our reading of it.
std::optional<url::Url> exact_connect_url(const ProxyRequestHead& request);

// A failure that ends a request: its text (the error with its causes), and whether the browser
// has already been answered (then nothing more is written to it).
struct ProxyFailure {
  std::string text;
  bool answered = false;
};

// The outcome of one rule: a connection, an error after which the next rule is tried, or a
// refusal after which none is.
namespace route {
struct Connected {
  tcp::socket socket;
};
struct TryNext {
  std::string error;
};
struct Refuse {
  ProxyFailure failure;
};
}  // namespace route
using RouteOutcome = std::variant<route::Connected, route::TryNext, route::Refuse>;

// The outcome of a request: done (nothing more to write), try the next rule, or a refusal.
namespace request_end {
struct Done {};
}  // namespace request_end
using TunnelOutcome = std::variant<request_end::Done, route::TryNext, route::Refuse>;

asio::awaitable<std::vector<ProxyRule>> proxy_rules_for(ProxyState& state, const url::Url& url);
asio::awaitable<std::vector<ProxyRule>> resolve_proxy_rules(std::shared_ptr<BrowserBridge> bridge,
                                                            std::string session_id,
                                                            std::string url);

asio::awaitable<RouteOutcome> connect_direct(const ProxyState& state, const url::Url& url);
// Nothing, or the refusal's text.
asio::awaitable<std::optional<std::string>> check_target_addresses(const ProxyState& state,
                                                                   const url::Url& url);
asio::awaitable<RouteOutcome> connect_to_proxy(const ProxyState& state, std::string address);

// The network proxy's answer to one CONNECT.
struct ProxyAnswer {
  uint16_t status = 0;
  std::string bytes;  // the head, a body for a status other than 200, and anything after
  bool close = false;
};
asio::awaitable<ProxyAnswer> read_proxy_answer(tcp::socket& proxy, const BrowserLimits& limits);

// Carries the browser's CONNECT through the network proxy at `address`, with its sign-in rounds.
asio::awaitable<TunnelOutcome> tunnel_through_proxy(tcp::socket& browser, ProxyRequestHead request,
                                                    const std::string& address, tcp::socket proxy,
                                                    const BrowserLimits& limits);

// Copies both ways through 8,192-byte buffers until both directions ended, shutting down the
// sending side towards a peer once the other stopped sending; an error ends it silently. Both
// connections are closed then.
asio::awaitable<void> relay(tcp::socket& a, tcp::socket& b);

// Writes all of `bytes`; the error, or nothing.
asio::awaitable<boost::system::error_code> write_all(tcp::socket& socket, std::string_view bytes);

// A time limit on the waits of one socket, from construction to destruction: when it passes,
// what is pending on the socket is cancelled and passed() holds. Its timer's handler may run
// after the limit has ended; it touches the socket only while the limit is in force.
class SocketDeadline {
 public:
  SocketDeadline(tcp::socket& socket, std::chrono::steady_clock::duration limit);
  ~SocketDeadline();
  SocketDeadline(const SocketDeadline&) = delete;
  SocketDeadline& operator=(const SocketDeadline&) = delete;

  bool passed() const noexcept { return state_->passed; }

 private:
  struct State {
    bool in_force = true;
    bool passed = false;
  };
  std::shared_ptr<State> state_;
  asio::steady_timer timer_;
};

// `op`'s result or failure, or, when `limit` passes first, nothing (`op` is cancelled). A
// cancellation from outside reaches `op`; when it ends the wait first, it is thrown as
// operation_aborted. The timer completes without throwing: a wait that ends in time costs no
// exception.
template <class T>
asio::awaitable<std::optional<T>> within(asio::awaitable<T> op,
                                         std::chrono::steady_clock::duration limit) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, limit);
  auto [order, failure, result, waited] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, std::move(op), asio::deferred), timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) {
    if (failure) std::rethrow_exception(failure);
    co_return std::optional<T>(std::move(result));
  }
  if (!waited) co_return std::nullopt;
  throw boost::system::system_error(asio::error::operation_aborted);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept;
// Whether a call on a socket in non-blocking mode failed only because it would have waited.
inline bool would_block(const boost::system::error_code& error) noexcept {
  return error == asio::error::would_block || error == asio::error::try_again;
}

}  // namespace norva::browser
