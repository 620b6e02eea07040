// The proxy's routes to the network: directly to the target, or to the network's proxy, over
// staggered connection attempts to every address of a name.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>

#include <fmt/format.h>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <exception>
#include <limits>

#include "norva-browser/src/error.hpp"
#include "norva-browser/src/proxy/proxy_internal.hpp"

namespace norva::browser {

namespace {

// The attempts of one connect_any_address, shared by them and their caller.
struct Race {
  // The timer never expires by itself: it serves as an event that the caller waits on and a cancel
  // signals.
  explicit Race(const asio::any_io_executor& executor)
      : done(executor, std::chrono::steady_clock::time_point::max()) {}
  std::optional<tcp::socket> winner;
  std::optional<std::string> last_error;
  // Attempts whose completion handler has not run yet, including those still waiting for their
  // turn.
  size_t running = 0;
  asio::steady_timer done;  // cancelled when there is a winner or every attempt ended
  // Held by pointer so that each signal keeps its address while the vector grows; the slots given
  // to the attempts refer to it.
  std::vector<std::unique_ptr<asio::cancellation_signal>> signals;
};

// One connection attempt: the connected socket, the failure's text, or neither when it was
// cancelled.
struct Attempted {
  // Set only for a completed connection. With both members empty, the attempt was cancelled, which
  // callers must not report as a connection failure.
  std::optional<tcp::socket> socket;
  std::optional<std::string> error;
};

// Whether the connection attempt of `socket` (in non-blocking mode) has ended, and its error.
bool connect_ended(tcp::socket& socket, boost::system::error_code& error) {
  pollfd ready{socket.native_handle(), POLLOUT, 0};
  // A timeout of zero makes this a question rather than a wait, so the run time's thread is not
  // held up.
  const int polled = ::poll(&ready, 1, 0);
  if (polled < 0 && errno != EINTR) {
    error = boost::system::error_code(errno, asio::error::get_system_category());
    return true;
  }
  // Nothing ready, or a poll interrupted by a signal: the attempt counts as still under way and
  // the caller asks again.
  if (polled <= 0) return false;
  int value = 0;
  socklen_t length = sizeof(value);
  // Writability alone does not tell success from failure; SO_ERROR does. Zero means connected and
  // becomes an error code that tests false. Reading the option also clears it, so the result must
  // be kept.
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &value, &length) != 0) {
    value = errno;
  }
  error = boost::system::error_code(value, asio::error::get_system_category());
  return true;
}

asio::awaitable<Attempted> connect_once(tcp::endpoint endpoint,
                                        std::chrono::steady_clock::duration limit) {
  tcp::socket socket(co_await asio::this_coro::executor);
  Attempted out;
  // Opened in non-blocking mode: the relay and the writes use the socket that way.
  boost::system::error_code opened;
  socket.open(endpoint.protocol(), opened);
  // Runs only if the open succeeded, and reuses its error code, so the one test below covers both
  // steps.
  if (!opened) socket.non_blocking(true, opened);
  if (opened) {
    out.error = fmt::format("connecting to {}: {}", endpoint_text(endpoint), opened.message());
    co_return out;
  }
  // A connection to this host has usually been made (or refused) by the time connect returns:
  // then neither the limit's timer nor a wait is needed.
  boost::system::error_code error;
  // Stays true when connect succeeds at once or fails outright; only an attempt still under way
  // sets it to false.
  bool ended = true;
  if (::connect(socket.native_handle(), endpoint.data(), endpoint.size()) != 0) {
    // An interrupted connect goes on in the background, just as one in progress does, so both are
    // polled instead of being called again.
    if (errno == EINPROGRESS || errno == EINTR || errno == EAGAIN) {
      ended = connect_ended(socket, error);
    } else {
      error = boost::system::error_code(errno, asio::error::get_system_category());
    }
  }
  if (!ended) {
    // Lives only in this block, so the deadline is gone before the socket is moved into the
    // result. When it passes, it cancels the wait below, which then ends with operation_aborted.
    const SocketDeadline deadline(socket, limit);
    // A readiness report may come before the attempt has ended: the attempt is asked again.
    while (!ended) {
      const std::tuple<boost::system::error_code> waited =
          co_await socket.async_wait(tcp::socket::wait_write, asio::as_tuple(asio::use_awaitable));
      if (std::get<0>(waited)) {
        error = std::get<0>(waited);
        ended = true;
      } else {
        ended = connect_ended(socket, error);
      }
    }
    // Asked before the error is read: the deadline's own cancel also shows as operation_aborted
    // and would otherwise pass for a cancellation by the caller.
    if (deadline.passed()) {
      out.error = fmt::format("connecting to {} timed out", endpoint_text(endpoint));
      co_return out;
    }
  }
  if (error == asio::error::operation_aborted) co_return out;
  if (error) {
    out.error = fmt::format("connecting to {}: {}", endpoint_text(endpoint), error.message());
    co_return out;
  }
  out.socket.emplace(std::move(socket));
  co_return out;
}

asio::awaitable<void> attempt(std::shared_ptr<Race> race, tcp::endpoint endpoint,
                              std::chrono::steady_clock::duration delay,
                              std::chrono::steady_clock::duration limit) {
  const auto executor = co_await asio::this_coro::executor;
  // The first attempt has no delay and connects at once. Later ones sleep first and give up
  // without opening a socket if they are cancelled or a winner exists by then.
  if (delay.count() > 0) {
    asio::steady_timer wait(executor, delay);
    const std::tuple<boost::system::error_code> waited =
        co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(waited) || race->winner) co_return;
  }
  Attempted attempted = co_await connect_once(std::move(endpoint), limit);
  // Another attempt may have won during the connect; this one's socket is then closed as attempted
  // goes out of scope.
  if (race->winner) co_return;
  if (attempted.error) {
    // A later failure replaces an earlier one, so the caller reports the last to arrive.
    race->last_error = std::move(attempted.error);
    co_return;
  }
  if (attempted.socket) race->winner = std::move(attempted.socket);
}

// Rethrows the stored exception to reach its text, since an exception_ptr cannot be read directly.
std::string exception_message(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return chain_text(e);
  } catch (...) {
    return "unknown error";
  }
}

std::string chained(const std::exception& e) { return chain_text(e); }

// "host:port" and "[v6]:port" into their parts.
std::optional<std::pair<std::string, uint16_t>> split_address(std::string_view address) {
  // The last colon is the separator, because an IPv6 host has colons of its own: "[::1]:8080"
  // gives the host "::1" and the port 8080. An address that ends in its colon is rejected.
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos || colon + 1 >= address.size()) return std::nullopt;
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  uint32_t port = 0;
  for (char c : address.substr(colon + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<uint32_t>(c - '0');
    // Checked after every digit, so port is at most 65535 before the next multiplication and
    // cannot overflow, however many digits follow.
    if (port > 65535) return std::nullopt;
  }
  return std::pair<std::string, uint16_t>(std::string(host), static_cast<uint16_t>(port));
}

std::vector<tcp::endpoint> endpoints_of(const std::vector<ResolvedAddress>& addresses) {
  std::vector<tcp::endpoint> out;
  out.reserve(addresses.size());
  for (const ResolvedAddress& address : addresses) out.push_back(address.endpoint());
  return out;
}

}  // namespace

// The caller must keep the socket alive, and in place, for as long as the deadline exists, because
// the handler holds a reference to it. The state is shared instead, since the handler may still
// run after the deadline is destroyed.
SocketDeadline::SocketDeadline(tcp::socket& socket, std::chrono::steady_clock::duration limit)
    : state_(std::make_shared<State>()), timer_(socket.get_executor(), limit) {
  timer_.async_wait([state = state_, &socket](const boost::system::error_code& waited) {
    if (waited || !state->in_force) return;
    state->passed = true;
    boost::system::error_code ignored;
    socket.cancel(ignored);
  });
}

SocketDeadline::~SocketDeadline() {
  // Cancelling the timer does not recall a handler that is already queued with success. The
  // cleared flag stops such a handler from touching a socket that may be gone.
  state_->in_force = false;
  timer_.cancel();
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  if (endpoint.address().is_v6()) {
    return fmt::format("[{}]:{}", endpoint.address().to_string(), endpoint.port());
  }
  return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

// Alternates the two families, IPv6 first, keeping the order within each. One IPv6 address x with
// IPv4 addresses p, q and r gives x, p, q, r, so one unreachable family does not hold back the
// other for long.
std::vector<tcp::endpoint> connection_order(std::vector<tcp::endpoint> endpoints) {
  std::vector<tcp::endpoint> v6;
  std::vector<tcp::endpoint> v4;
  for (tcp::endpoint& endpoint : endpoints) {
    (endpoint.address().is_v6() ? v6 : v4).push_back(std::move(endpoint));
  }
  std::vector<tcp::endpoint> out;
  out.reserve(v6.size() + v4.size());
  for (size_t i = 0; i < std::max(v6.size(), v4.size()); ++i) {
    if (i < v6.size()) out.push_back(v6[i]);
    if (i < v4.size()) out.push_back(v4[i]);
  }
  return out;
}

// Returns the first socket to connect. Failure of every address throws EngineError, while
// cancellation throws a system_error, which callers that catch only EngineError let through
// instead of taking it for an unreachable route.
asio::awaitable<tcp::socket> connect_any_address(std::vector<tcp::endpoint> endpoints,
                                                 const BrowserLimits& limits) {
  const std::vector<tcp::endpoint> order = connection_order(std::move(endpoints));
  if (order.empty()) throw EngineError("no address to connect to");
  if (order.size() == 1) {
    // A single address races nobody: its attempt, without the race's tasks.
    Attempted attempted = co_await connect_once(order.front(), limits.connect_attempt());
    if (attempted.socket) co_return std::move(*attempted.socket);
    if (attempted.error) throw EngineError(std::move(*attempted.error));
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  const auto executor = co_await asio::this_coro::executor;
  auto race = std::make_shared<Race>(executor);
  // Set to the full count before the first spawn, so that an attempt that ends early cannot bring
  // it to zero while others remain to be started.
  race->running = order.size();
  // Starts are fixed multiples of the stagger: with 250 ms, three addresses start at 0, 250 and
  // 500 ms. An early failure does not bring the next start forward.
  for (size_t k = 0; k < order.size(); ++k) {
    race->signals.push_back(std::make_unique<asio::cancellation_signal>());
    asio::co_spawn(executor,
                   attempt(race, order[k], limits.connect_stagger() * static_cast<int64_t>(k),
                           limits.connect_attempt()),
                   asio::bind_cancellation_slot(
                       race->signals.back()->slot(), [race](std::exception_ptr failure) {
                         // The handler holds the race by shared pointer, so the attempts can
                         // finish after the caller has returned. An exception that escaped an
                         // attempt is kept as text rather than lost.
                         if (failure && !race->winner) {
                           race->last_error = fmt::format("a connection attempt failed: {}",
                                                          exception_message(failure));
                         }
                         --race->running;
                         if (race->winner || race->running == 0) race->done.cancel();
                       }));
  }
  // Waits only while the race is open. Cancelling the timer has no effect on a wait that starts
  // later, so waiting after the last handler ran would never end.
  if (!race->winner && race->running > 0) {
    co_await race->done.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  // Reached after a win, after failure of all, or when the caller itself was cancelled; in each
  // case the attempts still running are told to stop.
  for (const auto& signal : race->signals) signal->emit(asio::cancellation_type::terminal);
  if (race->winner) co_return std::move(*race->winner);
  // Without a winner, the wait can end while attempts are running only because it was cancelled
  // from outside.
  if (race->running > 0) throw boost::system::system_error(asio::error::operation_aborted);
  throw EngineError(race->last_error.value_or("no address answered"));
}

// Turns each failure into an outcome: a bad target or a blocked address becomes Refuse, while
// failure to resolve or connect becomes TryNext. Cancellation during the connection leaves as an
// exception.
asio::awaitable<RouteOutcome> connect_direct(const ProxyState& state, const url::Url& url) {
  std::pair<std::string, uint16_t> target;
  try {
    target = split_host_port(url);
  } catch (const EngineError& e) {
    co_return route::Refuse{{chained(e)}};
  }
  const std::string host = target.first;
  const uint16_t port = target.second;
  std::vector<ResolvedAddress> addresses;
  try {
    addresses = co_await state.network().resolver->resolve(host, port);
  } catch (const std::exception& e) {
    co_return route::TryNext{fmt::format(
        "{} did not resolve ({}); if this network requires a proxy, set it in Windows or "
        "HTTPS_PROXY",
        host, chained(e))};
  }
  if (addresses.empty()) co_return route::TryNext{fmt::format("{} did not resolve", host)};
  // Every address is checked before any connection, because any of them may win the race. The
  // connection then uses this same list, without a second lookup that could answer differently.
  for (const ResolvedAddress& address : addresses) {
    if (is_blocked_address(address)) {
      co_return route::Refuse{{fmt::format("{} resolves to a local or private address ({})", host,
                                           address.address().to_string())}};
    }
  }
  try {
    tcp::socket socket =
        co_await connect_any_address(endpoints_of(addresses), state.network().limits);
    co_return route::Connected{std::move(socket)};
  } catch (const EngineError& e) {
    co_return route::TryNext{chained(e)};
  }
}

// A returned text is the reason to refuse the target; nullopt means no objection, which includes a
// name that fails to resolve here or has no addresses.
asio::awaitable<std::optional<std::string>> check_target_addresses(const ProxyState& state,
                                                                   const url::Url& url) {
  std::pair<std::string, uint16_t> target;
  try {
    target = split_host_port(url);
  } catch (const EngineError& e) {
    co_return chained(e);
  }
  const std::string host = target.first;
  const uint16_t port = target.second;
  std::vector<ResolvedAddress> addresses;
  try {
    addresses = co_await state.network().resolver->resolve(host, port);
  } catch (const std::exception&) {
    co_return std::nullopt;  // the network's proxy resolves the name itself
  }
  for (const ResolvedAddress& address : addresses) {
    if (is_blocked_address(address)) {
      co_return fmt::format("{} resolves to a local or private address ({})", host,
                            address.address().to_string());
    }
  }
  co_return std::nullopt;
}

// The proxy's own addresses are not put to is_blocked_address, so a proxy on a private network can
// be used. An empty answer is reported as unreachable, through the error connect_any_address
// throws for an empty list.
asio::awaitable<RouteOutcome> connect_to_proxy(const ProxyState& state, std::string address) {
  const std::optional<std::pair<std::string, uint16_t>> parts = split_address(address);
  if (!parts) {
    co_return route::TryNext{
        fmt::format("the proxy {} did not resolve: invalid socket address", address)};
  }
  std::vector<ResolvedAddress> addresses;
  try {
    addresses = co_await state.network().resolver->resolve(parts->first, parts->second);
  } catch (const std::exception& e) {
    co_return route::TryNext{fmt::format("the proxy {} did not resolve: {}", address, chained(e))};
  }
  try {
    tcp::socket socket =
        co_await connect_any_address(endpoints_of(addresses), state.network().limits);
    co_return route::Connected{std::move(socket)};
  } catch (const EngineError& e) {
    co_return route::TryNext{
        fmt::format("the network proxy {} is unreachable: {}", address, chained(e))};
  }
}

}  // namespace norva::browser
