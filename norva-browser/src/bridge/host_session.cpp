/*
 * Carries out one browser session's operations by turning each into a named request to the browser
 * host through the shared bridge. An operation packs its arguments into a JSON object, awaits the
 * host's result and, for panels, has it read into a typed reply. Commands use the timed call,
 * while panels pass no limit because a person answers them. The coroutines use the members after
 * suspending, so the session object must outlive every operation still running.
 */
#include "norva-browser/src/bridge/host_session.hpp"

#include <exception>
#include <utility>

#include "norva-browser/src/proxy/proxy.hpp"
#include "norva-json/src/record.hpp"

namespace norva::browser {

HostSession::HostSession(std::string session_id, std::shared_ptr<BrowserBridge> bridge,
                         std::shared_ptr<SessionLink> link, QueueReceiver<PageEvent> events,
                         std::shared_ptr<LocalProxy> proxy)
    : session_id_(std::move(session_id)),
      bridge_(std::move(bridge)),
      link_(std::move(link)),
      events_(std::move(events)),
      proxy_(std::move(proxy)) {}

HostSession::~HostSession() {
  // The proxy may be null, as it is by default. Nothing is sent to the host here, since a
  // destructor cannot await; ending the session there is close()'s work.
  if (proxy_) proxy_->stop();
}

asio::awaitable<json::Value> HostSession::cdp(std::string method, json::Value params) {
  json::Value fields(json::Value::Object{{"method", json::Value(method)}, {"params", params}});
  co_return co_await call_browser_host_timed(bridge_, session_id_, std::string("cdp"),
                                             std::move(fields));
}

std::optional<QueueReceiver<PageEvent>> HostSession::take_events() {
  const MutexLock lock(events_mutex_);
  std::optional<QueueReceiver<PageEvent>> taken = std::move(events_);
  // Moving out of an optional leaves it engaged, so without the reset a second call would return a
  // moved-from receiver instead of nothing.
  events_.reset();
  return taken;
}

asio::awaitable<void> HostSession::arm_download(std::optional<DownloadExpectation> expectation) {
  // The slot is filled before the host is told, so the expectation is already in place when the
  // host acts on the request.
  link_->arm(expectation);
  json::Value spec =
      expectation ? json::parse_text<json::Value>(json::to_json(*expectation)) : json::Value();
  json::Value fields(json::Value::Object{{"spec", std::move(spec)}});
  co_await call_browser_host_timed(bridge_, session_id_, std::string("armDownload"),
                                   std::move(fields));
}

asio::awaitable<ReviewReply> HostSession::review(ReviewPanelRequest request) {
  json::Value fields(json::Value::Object{{"request", panel_request_value(request)}});
  const json::Value result = co_await call_browser_host(bridge_, session_id_, std::string("review"),
                                                        std::move(fields), std::nullopt);
  co_return read_review_reply(result);
}

asio::awaitable<AskReply> HostSession::ask(AskPanelRequest request) {
  json::Value fields(json::Value::Object{{"request", panel_request_value(request)}});
  const json::Value result = co_await call_browser_host(bridge_, session_id_, std::string("ask"),
                                                        std::move(fields), std::nullopt);
  co_return read_ask_reply(result);
}

asio::awaitable<HandOffChoice> HostSession::hand_off(HandOffPanelRequest request) {
  json::Value fields(json::Value::Object{{"request", panel_request_value(request)}});
  const json::Value result = co_await call_browser_host(
      bridge_, session_id_, std::string("handoff"), std::move(fields), std::nullopt);
  co_return read_hand_off_reply(result);
}

asio::awaitable<void> HostSession::close() {
  std::exception_ptr failure;
  try {
    co_await call_browser_host_timed(bridge_, session_id_, std::string("close"),
                                     json::Value::object());
  } catch (...) {
    // A handler cannot contain co_await and the removal must follow failure too, so the exception
    // is kept and rethrown after the session has left the table.
    failure = std::current_exception();
  }
  bridge_->remove_session(session_id_);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace norva::browser
