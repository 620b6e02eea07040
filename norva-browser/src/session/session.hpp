// A browser session: the engine's handle on one page. It sends DevTools commands through its
// host session and keeps the page state that page events update (the main frame, the current
// URL, the load counters, blocked requests, received downloads) with the session's standing
// failure: once the browser closed, the top frame went where the policy refuses, a load failed
// or a dialog opened, every later step of the session fails with it.
//
// Events are only ever handled by a pump, in the order they came; an asynchronous lock on the
// receiver keeps a session's pumps from overlapping. The state lock covers a single event, or a
// single read or clear from a caller, and is never held across a wait; the subscriber's lock
// is taken only once the state lock is free again.
//
// Threads: the coroutines run on the engine's run time; lock_session_state, standing_failure,
// closed_reason and set_event_subscriber from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "norva-browser/src/bridge/host_session.hpp"
#include "norva-browser/src/error.hpp"
#include "norva-json/src/value.hpp"
#include "norva-platform/src/mutex.hpp"

namespace norva::browser {

struct SessionState {
  std::vector<json::Value> blocked_requests;  // {"url", "reason", "navigation"}, every one
  std::deque<std::variant<DownloadedFile, std::string>> received_downloads;
  std::deque<std::string> recent_blocked_navigations;  // at most 20
  std::optional<std::string> main_frame_id;
  std::optional<std::string> current_url;
  std::optional<std::string> policy_violation;
  std::optional<std::string> load_failure;
  std::optional<std::string> closed_reason;
  std::optional<std::string> dialog;
  uint64_t loads_started = 0;
  uint64_t loads_stopped = 0;
  bool loading = false;
};

// A DevTools event as the subscriber gets it.
struct CdpEvent {
  std::string method;
  json::Value params;
};

class BrowserSession;

// The state under its lock, for as long as the object lives.
class SessionStateLock {
 public:
  SessionState& operator*() const noexcept { return *state_; }
  SessionState* operator->() const noexcept { return state_; }

 private:
  friend SessionStateLock lock_session_state(BrowserSession& session);
  SessionStateLock(std::unique_lock<std::mutex> lock, SessionState* state) noexcept
      : lock_(std::move(lock)), state_(state) {}
  std::unique_lock<std::mutex> lock_;
  SessionState* state_;
};

class BrowserSession {
 public:
  BrowserSession(std::shared_ptr<HostSession> host, std::shared_ptr<const UrlPolicy> policy,
                 QueueReceiver<PageEvent> events);

  HostSession& host() const noexcept { return *host_; }
  const std::shared_ptr<HostSession>& shared_host() const noexcept { return host_; }
  const UrlPolicy& policy() const noexcept { return *policy_; }
  const std::shared_ptr<const UrlPolicy>& shared_policy() const noexcept { return policy_; }

 private:
  friend asio::awaitable<void> pump_page_events(BrowserSession& session,
                                                std::chrono::steady_clock::duration wait);
  friend void handle_frame_event(BrowserSession& session, PageEvent event);
  friend SessionStateLock lock_session_state(BrowserSession& session);
  friend void set_event_subscriber(BrowserSession& session,
                                   std::optional<QueueSender<CdpEvent>> subscriber);

  std::shared_ptr<HostSession> host_;
  std::shared_ptr<const UrlPolicy> policy_;
  // The receiver's lock: a token in a one-place channel, taken by the pump that holds it.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> receiver_lock_;
  QueueReceiver<PageEvent> events_;  // used by the pump that holds receiver_lock_
  std::mutex state_mutex_;
  SessionState state_;  // under state_mutex_, through lock_session_state
  Mutex subscriber_mutex_;
  std::optional<QueueSender<CdpEvent>> subscriber_ GUARDED_BY(subscriber_mutex_);
};

// Opens the session over `host`: takes its events ("this engine's events are already taken"),
// sends "Page.enable", "DOM.enable" and "Accessibility.enable" one after the other, reads the
// main frame's id and URL from "Page.getFrameTree" and disarms downloads. The first failure
// ends the opening with that error; nothing is closed.
asio::awaitable<std::shared_ptr<BrowserSession>> open_browser_session(
    std::shared_ptr<HostSession> host, std::shared_ptr<const UrlPolicy> policy);

// Handles what is queued; with a positive `wait`, first waits up to it for one event. A queue
// whose senders are all gone sets the closed reason "engine stopped" (if none is set) only when
// the pump waited.
asio::awaitable<void> pump_page_events(BrowserSession& session,
                                       std::chrono::steady_clock::duration wait);

// Applies one event to the state; a DevTools event is then copied to the subscriber.
void handle_frame_event(BrowserSession& session, PageEvent event);

// The first of: the closed reason ("the browser closed: {}", engine), the policy violation
// (blocked), the load failure (blocked), the dialog (dialog).
std::optional<BrowserError> standing_failure(BrowserSession& session);
std::optional<std::string> closed_reason(BrowserSession& session);
SessionStateLock lock_session_state(BrowserSession& session);
void set_event_subscriber(BrowserSession& session, std::optional<QueueSender<CdpEvent>> subscriber);

// An error of the host or the bridge as a BrowserError of kind engine: its text with causes.
BrowserError engine_error(const std::exception& error);

// A download taken from the received downloads, checked against what the step expected: the
// type (for application/pdf the PDF signature, whatever the declared type), the size, not
// empty. The accepted file carries the expected type (normalised) and a safe name. Throws
// BrowserError of kind download.
DownloadedFile check_download(DownloadedFile download, const DownloadExpectation& expectation);

// The part after the last "/" or "\", control characters and '"', '*', ':', '<', '>', '?', '|'
// as "_", blanks trimmed and leading dots dropped, at most 120 characters; "download" when
// nothing is left.
std::string sanitize_download_name(std::string_view name);

std::vector<std::string> allowed_hosts(const UrlPolicy& policy);

}  // namespace norva::browser
