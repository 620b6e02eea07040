// The local proxy: the listener, the slots, one task per connection, the CONNECT tunnel, the
// forwarding of absolute-form requests and the refusals.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>

#include <fmt/format.h>

#include <list>

#include "norva-browser/src/error.hpp"
#include "norva-browser/src/log.hpp"
#include "norva-browser/src/proxy/proxy_internal.hpp"

namespace norva::browser {

namespace {

// With 256 connections being served, the 257th is still accepted, but its request head is not read
// until one of the others ends.
constexpr size_t kSlots = 256;
constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";
constexpr std::string_view kForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// At most `slots` connections past their wait; the others wait in arrival order. Engine thread
// only.
class SlotLimiter {
 public:
  // free_ is above zero only while waiting_ is empty: acquire() queues just when free_ is 0, and
  // release() raises it just when nobody waits. A newcomer therefore cannot overtake a waiter.
  explicit SlotLimiter(size_t slots) : free_(slots) {}

  // Owns one slot and gives it back on destruction, so a connection task frees its slot on each
  // way out, exceptions and cancellation included.
  class Hold {
   public:
    explicit Hold(SlotLimiter* owner) noexcept : owner_(owner) {}
    // The moved-from Hold is left with a null owner, so one slot is released once however often
    // its Hold is moved.
    Hold(Hold&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (owner_ != nullptr) owner_->release();
    }

   private:
    SlotLimiter* owner_;
  };

  // Takes a free slot at once, or queues and sleeps until release() grants one. The Waiting lives
  // in this coroutine's frame and the list holds a bare pointer to it, so the entry must leave the
  // list before the frame goes.
  asio::awaitable<Hold> acquire() {
    if (free_ > 0) {
      --free_;
      co_return Hold(this);
    }
    Waiting waiting(co_await asio::this_coro::executor);
    const auto at = waiting_.insert(waiting_.end(), &waiting);
    // Covers a wait that ends without a grant, such as a cancelled connection. After a grant
    // release() has already popped the entry, so erasing through `at` again would use an invalid
    // iterator. Being declared after `waiting`, it is destroyed first and can still read the flag.
    struct Leave {
      SlotLimiter& limiter;
      Waiting& waiting;
      std::list<Waiting*>::iterator at;
      ~Leave() {
        if (!waiting.granted) limiter.waiting_.erase(at);
      }
    } leave{*this, waiting, at};
    // The timer is set to the end of time, so the wait ends by cancellation. That is the wake-up
    // for a grant and for a stopped connection alike; the tuple form keeps the error from
    // throwing, and `granted` tells the two apart.
    co_await waiting.timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!waiting.granted) throw boost::system::system_error(asio::error::operation_aborted);
    co_return Hold(this);
  }

 private:
  struct Waiting {
    explicit Waiting(const asio::any_io_executor& executor)
        : timer(executor, std::chrono::steady_clock::time_point::max()) {}
    asio::steady_timer timer;
    bool granted = false;
  };

  // Hands the slot straight to the oldest waiter without touching free_. With one slot, A holding
  // it and B waiting, A's release leaves free_ at 0 and B becomes the holder.
  void release() {
    if (waiting_.empty()) {
      ++free_;
      return;
    }
    Waiting* next = waiting_.front();
    waiting_.pop_front();
    // Set before the cancel, because the woken coroutine reads this flag to learn why it woke.
    next->granted = true;
    next->timer.cancel();
  }

  size_t free_;
  std::list<Waiting*> waiting_;
};

struct Refusal {
  std::string target;
  ProxyFailure failure;
};

// Ends a refused connection: the session hears of it first, so the Blocked event does not depend
// on the browser still reading.
asio::awaitable<void> refuse(tcp::socket& browser, const ProxyState& state,
                             const Refusal& refusal) {
  log_debug(fmt::format("egress proxy refused {}: {}", refusal.target, refusal.failure.text));
  state.link->post(page_event::Blocked{refusal.target, refusal.failure.text, false});
  // When `answered` is set the browser already has its answer, and a second status line would land
  // behind it.
  if (!refusal.failure.answered) co_await write_all(browser, kForbidden);
  boost::system::error_code ignored;
  browser.shutdown(tcp::socket::shutdown_send, ignored);
  browser.close(ignored);
}

// The policy's verdict on an admitted URL, or its refusal as "{url}: {reason}".
std::optional<std::string> judge(const ProxyState& state, const url::Url& url) {
  // Tunnels and absolute-form requests are both judged as subresources; at this level nothing
  // tells a page load from an image.
  const PolicyDecision decision =
      parse_navigation_url(*state.policy, url, RequestKind::Subresource);
  if (decision.allow) return std::nullopt;
  return fmt::format("{}: {}", url.href(), decision.reason.value_or(""));
}

// Judges the authority, then tries the rules in order until one carries the tunnel. Returns
// nothing once a tunnel has run its course, otherwise the refusal for the caller to send.
asio::awaitable<std::optional<Refusal>> serve_connect_request(tcp::socket& browser,
                                                              ProxyState& state,
                                                              ProxyRequestHead request) {
  const std::string target = request.target;
  auto refusal = [&target](std::string text, bool answered = false) {
    return std::optional<Refusal>(Refusal{target, ProxyFailure{std::move(text), answered}});
  };
  const std::optional<url::Url> url = exact_connect_url(request);
  if (!url) co_return refusal(fmt::format("CONNECT to a malformed authority {}", target));
  if (std::optional<std::string> refused = judge(state, *url)) co_return refusal(*refused);
  std::vector<ProxyRule> rules;
  try {
    rules = co_await proxy_rules_for(state, *url);
  } catch (const EngineError& e) {
    co_return refusal(chain_text(e));
  }
  std::optional<std::string> remembered;
  // TryNext moves on to the next rule and keeps its error, Refuse ends the request at once. For
  // "PROXY a:8080; DIRECT" with both giving TryNext, the refusal carries the direct attempt's
  // error, since the later one overwrites the earlier.
  for (const ProxyRule& rule : rules) {
    if (std::holds_alternative<proxy_rule::Direct>(rule)) {
      RouteOutcome outcome = co_await connect_direct(state, *url);
      if (auto* next = std::get_if<route::TryNext>(&outcome)) {
        remembered = std::move(next->error);
        continue;
      }
      if (auto* refused = std::get_if<route::Refuse>(&outcome)) {
        co_return refusal(refused->failure.text, refused->failure.answered);
      }
      tcp::socket target_socket = std::move(std::get<route::Connected>(outcome).socket);
      // The 200 waits until the target is connected. Up to here the browser has seen nothing,
      // which is what lets a failed route fall through to the next rule.
      if (const auto error = co_await write_all(browser, kEstablished)) {
        co_return refusal(error.message());
      }
      if (const auto error = co_await write_all(target_socket, request.rest)) {
        co_return refusal(error.message());
      }
      co_await relay(browser, target_socket);
      co_return std::nullopt;
    }
    const std::string& address = std::get<proxy_rule::Proxy>(rule).address;
    // This connection goes to the network's proxy, not to the target, so the target's own
    // addresses are checked separately and before the proxy is contacted. An objection ends the
    // request; later rules are not tried.
    if (std::optional<std::string> objection = co_await check_target_addresses(state, *url)) {
      co_return refusal(*objection);
    }
    RouteOutcome outcome = co_await connect_to_proxy(state, address);
    if (auto* next = std::get_if<route::TryNext>(&outcome)) {
      remembered = std::move(next->error);
      continue;
    }
    if (auto* refused = std::get_if<route::Refuse>(&outcome)) {
      co_return refusal(refused->failure.text, refused->failure.answered);
    }
    // No relay follows here as it does on the direct route, so this call must carry the tunnel to
    // its end itself. It may answer TryNext only while the browser has been sent nothing, because
    // a later rule writes its own 200.
    TunnelOutcome tunnel = co_await tunnel_through_proxy(
        browser, request, address, std::move(std::get<route::Connected>(outcome).socket),
        state.network().limits);
    if (auto* next = std::get_if<route::TryNext>(&tunnel)) {
      remembered = std::move(next->error);
      continue;
    }
    if (auto* refused = std::get_if<route::Refuse>(&tunnel)) {
      co_return refusal(refused->failure.text, refused->failure.answered);
    }
    co_return std::nullopt;
  }
  co_return refusal(remembered.value_or(fmt::format("no route to {}", target)));
}

// A request in absolute form. Through the network's proxy it goes as it came (the proxy reads
// the absolute form); to the target itself it is refused: a browser tunnels https through
// CONNECT, and a request written in the clear to an https port would carry its cookies in the
// clear and get no answer.
asio::awaitable<std::optional<Refusal>> forward_absolute_request(tcp::socket& browser,
                                                                 ProxyState& state,
                                                                 ProxyRequestHead request) {
  const std::string target = request.target;
  // `answered` is always false here: the refusals below all come before the relay, when nothing
  // has been written to the browser, so refuse() still owes it the 403.
  auto refusal = [&target](std::string text) {
    return std::optional<Refusal>(Refusal{target, ProxyFailure{std::move(text), false}});
  };
  const std::optional<url::Url> url = url::parse(target);
  if (!url) {
    co_return refusal("a non-absolute proxy request");
  }
  if (std::optional<std::string> refused = judge(state, *url)) co_return refusal(*refused);
  // The network's proxy reads the request line as it came: it must name the URL judged here, as
  // that URL writes itself ("https://a.example\@b.example/" is a.example to us, b.example to
  // many proxies).
  if (url->href() != target || !target_stands_alone(request)) {
    co_return refusal(fmt::format("a proxy request for a malformed URL {}", target));
  }
  std::vector<ProxyRule> rules;
  try {
    rules = co_await proxy_rules_for(state, *url);
  } catch (const EngineError& e) {
    co_return refusal(chain_text(e));
  }
  std::optional<std::string> remembered;
  for (const ProxyRule& rule : rules) {
    // A DIRECT entry ends the request even as a fallback. For "PROXY a:8080; DIRECT" with a:8080
    // giving TryNext, the browser is refused with the CONNECT message and the remembered proxy
    // error is dropped.
    if (std::holds_alternative<proxy_rule::Direct>(rule)) {
      co_return refusal(fmt::format("{}: an https request must use CONNECT", url->href()));
    }
    const std::string& address = std::get<proxy_rule::Proxy>(rule).address;
    if (std::optional<std::string> objection = co_await check_target_addresses(state, *url)) {
      co_return refusal(*objection);
    }
    RouteOutcome outcome = co_await connect_to_proxy(state, address);
    if (auto* next = std::get_if<route::TryNext>(&outcome)) {
      remembered = std::move(next->error);
      continue;
    }
    if (auto* refused = std::get_if<route::Refuse>(&outcome)) {
      co_return refusal(refused->failure.text);
    }
    tcp::socket proxy = std::move(std::get<route::Connected>(outcome).socket);
    // nullopt keeps the browser's own request line, the text that was compared with the judged URL
    // above; a rewritten line would undo that comparison.
    if (const auto error =
            co_await write_all(proxy, filter_request_head(request.head, std::nullopt))) {
      co_return refusal(error.message());
    }
    // These bytes were read together with the head, so they must go out before the relay starts or
    // they would be lost or out of order.
    if (const auto error = co_await write_all(proxy, request.rest)) {
      co_return refusal(error.message());
    }
    co_await relay(browser, proxy);
    co_return std::nullopt;
  }
  co_return refusal(remembered.value_or(fmt::format("no route to {}", target)));
}

// One connection from slot to close. The socket and the state are held by value in the coroutine's
// frame, so returning closes the browser's socket; `slots` is a reference into the Impl, which the
// completion handler in accept_loop keeps alive.
asio::awaitable<void> serve_proxy_connection(tcp::socket browser, std::shared_ptr<ProxyState> state,
                                             SlotLimiter& slots) {
  // Comes before the read, so the time limit for the request head does not run while the
  // connection waits for a slot.
  const SlotLimiter::Hold slot = co_await slots.acquire();
  std::optional<ProxyRequestHead> request;
  try {
    request = co_await read_proxy_request_head(browser, state->network().limits.request_head());
    // An empty result means the time limit passed. It is thrown into the handler just below so
    // that it is logged like a malformed head.
    if (!request) {
      throw EngineError(fmt::format("no request head within {} s",
                                    whole_seconds(state->network().limits.request_head())));
    }
  } catch (const EngineError& e) {
    log_debug(fmt::format("egress proxy: {}", chain_text(e)));
    // Without a head there is no target to name, so the connection closes with neither a 403 nor a
    // Blocked event.
    co_return;
  }
  const bool connect = equals_ignoring_case(request->method, "CONNECT");
  std::optional<Refusal> refusal;
  if (connect) {
    refusal = co_await serve_connect_request(browser, *state, std::move(*request));
  } else {
    refusal = co_await forward_absolute_request(browser, *state, std::move(*request));
  }
  if (refusal) co_await refuse(browser, *state, *refusal);
}

}  // namespace

// ---- LocalProxy -------------------------------------------------------------------------------

struct LocalProxy::Impl {
  Impl(std::shared_ptr<ProxyState> s, const asio::any_io_executor& executor)
      : state(std::move(s)), acceptor(executor), slots(kSlots) {}
  std::shared_ptr<ProxyState> state;
  tcp::acceptor acceptor;
  SlotLimiter slots;
  asio::cancellation_signal accepting;
  // A list, because the slot bound to a task refers to its signal and the completion handler keeps
  // an iterator: neither may move when other connections come and go.
  std::list<asio::cancellation_signal> connections;  // one per connection task
  bool stopped = false;

  // Engine thread only.
  void stop_here() {
    // Reached both from stop() and from the end of accept_loop, so a second run must do nothing.
    if (stopped) return;
    stopped = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    accepting.emit(asio::cancellation_type::terminal);
    // Cancels the tasks but erases nothing; an entry stays until its task's completion handler
    // removes it.
    for (asio::cancellation_signal& connection : connections) {
      connection.emit(asio::cancellation_type::terminal);
    }
  }
};

namespace {

// Holding `proxy` keeps the Impl alive while the loop runs. Dropping the other references
// therefore does not end the proxy; stop() or an accept error does.
asio::awaitable<void> accept_loop(std::shared_ptr<LocalProxy> proxy, LocalProxy::Impl& impl) {
  const auto executor = co_await asio::this_coro::executor;
  while (!impl.stopped) {
    auto accepted = co_await impl.acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(accepted)) break;
    tcp::socket socket = std::move(std::get<1>(accepted));
    // The entry must exist before the spawn, which binds its slot, and `at` tells the completion
    // handler which entry to erase.
    const auto at = impl.connections.emplace(impl.connections.end());
    asio::co_spawn(executor, serve_proxy_connection(std::move(socket), impl.state, impl.slots),
                   asio::bind_cancellation_slot(at->slot(), [proxy, &impl, at](std::exception_ptr) {
                     // The task's exception is dropped, so a failing connection ends alone and the
                     // loop goes on accepting.
                     impl.connections.erase(at);
                   }));
  }
  // An accept error ends the proxy, and with it the connections it serves.
  impl.stop_here();
}

}  // namespace

// Opens, binds and listens before it returns, so a browser may connect to the port at once: the
// system queues connections until the first accept.
std::shared_ptr<LocalProxy> LocalProxy::start(std::shared_ptr<ProxyState> state) {
  const auto executor = EngineRuntime::get().executor();
  std::shared_ptr<LocalProxy> proxy(new LocalProxy());
  proxy->impl_ = std::make_unique<Impl>(std::move(state), executor);
  tcp::acceptor& acceptor = proxy->impl_->acceptor;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(endpoint.protocol());
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
  // The endpoint was bound with port 0, so the real number has to be read back from the socket.
  proxy->port_ = acceptor.local_endpoint().port();
  asio::co_spawn(executor, accept_loop(proxy, *proxy->impl_),
                 asio::bind_cancellation_slot(proxy->impl_->accepting.slot(), asio::detached));
  return proxy;
}

// Stands here because the unique_ptr needs the complete Impl. It does not stop a running proxy:
// the accept loop and the connection tasks hold references of their own.
LocalProxy::~LocalProxy() = default;

void LocalProxy::stop() {
  // Runs inline when already on the engine's executor and is queued otherwise, so from another
  // thread stop() can return before the listener is closed. `self` keeps the proxy alive until
  // then.
  asio::dispatch(EngineRuntime::get().executor(),
                 [self = shared_from_this()] { self->impl_->stop_here(); });
}

// ---- rules ------------------------------------------------------------------------------------

asio::awaitable<std::vector<ProxyRule>> resolve_proxy_rules(std::shared_ptr<BrowserBridge> bridge,
                                                            std::string session_id,
                                                            std::string url) {
  json::Value result;
  json::Value fields(json::Value::Object{{"url", json::Value(url)}});
  try {
    // A failed call to the host counts as DIRECT. The parsing below stands outside this try, so a
    // setting with only unusable entries throws on to the caller, which refuses the request.
    result = co_await call_browser_host_timed(std::move(bridge), std::move(session_id),
                                              std::string("resolveProxy"), std::move(fields));
  } catch (const EngineError&) {
    co_return std::vector<ProxyRule>{proxy_rule::Direct{}};
  }
  // An answer that is no object, or whose "rules" is missing or no string, also reads as DIRECT.
  const json::Value* rules = result.is_object() ? result.find("rules") : nullptr;
  const std::string text =
      rules != nullptr && rules->is_string() ? rules->as_string()->str() : std::string("DIRECT");
  co_return parse_proxy_rules(text);
}

// Returns the rules for the URL's origin from the cache, or asks the host and stores its answer.
// The result has at least one rule, so the callers' loops always have a route to try.
asio::awaitable<std::vector<ProxyRule>> proxy_rules_for(ProxyState& state, const url::Url& url) {
  const std::string key =
      fmt::format("{}://{}:{}", url.scheme, url.host ? url.host->text : std::string(),
                  url.port_or_default().value_or(0));
  const BrowserNetwork& network = state.network();
  {
    const auto now = network.clock();
    // The block ends before the co_await below, so the mutex is never held while the coroutine is
    // suspended. Two requests that miss together may both ask the host; the later answer
    // overwrites the earlier.
    const MutexLock lock(state.rules_mutex);
    const auto it = state.rules_cache.find(key);
    if (it != state.rules_cache.end() && now - it->second.at < network.limits.rules_cache()) {
      co_return it->second.rules;
    }
  }
  std::vector<ProxyRule> rules =
      co_await resolve_proxy_rules(state.bridge, state.session_id, url.href());
  if (rules.empty()) rules.emplace_back(proxy_rule::Direct{});
  // Read again after the call, so an entry's age counts from the host's answer and not from the
  // question. If the call throws, nothing is stored.
  const auto now = network.clock();
  const MutexLock lock(state.rules_mutex);
  state.rules_cache[key] = ProxyState::CachedRules{rules, now};
  co_return rules;
}

// ---- opening a session ------------------------------------------------------------------------

asio::awaitable<std::shared_ptr<HostSession>> start_browser_proxy(
    std::shared_ptr<BrowserBridge> bridge, std::string session_id,
    std::shared_ptr<const UrlPolicy> policy, SessionPurpose purpose) {
  std::pair<QueueSender<PageEvent>, QueueReceiver<PageEvent>> queue = make_queue<PageEvent>();
  QueueReceiver<PageEvent> receiver = std::move(queue.second);
  // The sending end of the queue goes into the link, which the proxy posts to; the receiving end
  // goes to the HostSession returned at the end.
  auto link = std::make_shared<SessionLink>(std::move(queue.first), policy);
  auto state = std::make_shared<ProxyState>();
  state->bridge = bridge;
  state->session_id = session_id;
  state->policy = policy;
  state->link = link;
  // The proxy must be listening before the host is asked to open the page, as the request carries
  // its port. The session also enters the table first, since traffic may arrive before the call
  // returns.
  std::shared_ptr<LocalProxy> proxy = LocalProxy::start(std::move(state));
  bridge->enlist_proxy(proxy);
  bridge->put_session(session_id, link);
  std::exception_ptr failure;
  json::Value fields(json::Value::Object{
      {"proxy", json::Value(fmt::format("127.0.0.1:{}", proxy->port()))},
      {"purpose", json::Value(purpose == SessionPurpose::Record ? "record" : "replay")}});
  try {
    co_await call_browser_host_timed(bridge, session_id, std::string("open"), std::move(fields));
  } catch (...) {
    // Kept so that the cleanup runs before the caller sees the error; catching everything covers
    // cancellation as well as EngineError.
    failure = std::current_exception();
  }
  if (failure) {
    bridge->remove_session(session_id);
    // Needed because the accept loop holds its own reference: letting go of `proxy` here would
    // leave the listener open.
    proxy->stop();
    std::rethrow_exception(failure);
  }
  co_return std::make_shared<HostSession>(std::move(session_id), std::move(bridge), std::move(link),
                                          std::move(receiver), std::move(proxy));
}

}  // namespace norva::browser
