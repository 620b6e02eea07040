// One browser session as the engine talks to the browser host: the session id, the bridge, the
// session's link and the receiving end of its event queue, and the session's local proxy, which
// it owns (dropping the host session stops the proxy and ends its connections).
//
// Threads: the operations are coroutines of the engine's run time; any number may run at once.
// take_events() is synchronous and succeeds once.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "norva-browser/src/bridge/bridge.hpp"
#include "norva-browser/src/bridge/panels.hpp"
#include "norva-platform/src/mutex.hpp"

namespace norva::browser {

class HostSession {
 public:
  HostSession(std::string session_id, std::shared_ptr<BrowserBridge> bridge,
              std::shared_ptr<SessionLink> link, QueueReceiver<PageEvent> events,
              std::shared_ptr<LocalProxy> proxy = nullptr);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  const std::string& session_id() const noexcept { return session_id_; }
  const std::shared_ptr<SessionLink>& link() const noexcept { return link_; }
  const std::shared_ptr<LocalProxy>& proxy() const noexcept { return proxy_; }

  // A DevTools command (op "cdp", 60 s): its result as the host gives it.
  asio::awaitable<json::Value> cdp(std::string method, json::Value params);
  // The receiving end of the event queue; nothing when it was taken before.
  std::optional<QueueReceiver<PageEvent>> take_events() EXCLUDES(events_mutex_);
  // Stores the expectation (or none) in the link's armed slot, then tells the host (op
  // "armDownload" with `spec`, 60 s).
  asio::awaitable<void> arm_download(std::optional<DownloadExpectation> expectation);
  // The panels, which wait without limit.
  asio::awaitable<ReviewReply> review(ReviewPanelRequest request);
  asio::awaitable<AskReply> ask(AskPanelRequest request);
  asio::awaitable<HandOffChoice> hand_off(HandOffPanelRequest request);
  // Op "close" (60 s); the session leaves the bridge's table however the op ends.
  asio::awaitable<void> close();

 private:
  std::string session_id_;
  std::shared_ptr<BrowserBridge> bridge_;
  std::shared_ptr<SessionLink> link_;
  Mutex events_mutex_;
  std::optional<QueueReceiver<PageEvent>> events_ GUARDED_BY(events_mutex_);
  std::shared_ptr<LocalProxy> proxy_;
};

}  // namespace norva::browser
