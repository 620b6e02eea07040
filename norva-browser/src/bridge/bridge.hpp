// How the engine talks to the desktop application's browser host; it has no other way there.
//
// Outbound, a request (an op) goes out as JSON text through the registered transport and waits
// for the host's reply (call_browser_host). Inbound, the dispatcher of the host's calls hands
// the bridge replies, page events, downloads and the question of a session's armed download;
// the bridge routes each to the request that waits for it or to the session it belongs to.
//
// One bridge per kit, shared by reference counting. It holds the session table (session id to
// SessionLink), the table of requests waiting for replies, the transport and the request
// counter. Each has a lock of its own, taken only for a brief step and dropped before any
// wait, and no code path holds two of them at once.
//
// Threads: every operation may be called from any thread; the waiting ones are coroutines of the
// engine's run time (runtime.hpp). Errors of the bridge are EngineErrors with plain texts.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-browser/src/network.hpp"
#include "norva-browser/src/policy/url_policy.hpp"
#include "norva-browser/src/queue.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-platform/src/shared_mutex.hpp"

namespace norva::browser {

class LocalProxy;

// How requests reach the browser host: the desktop application's JavaScript function, wrapped
// so that a send only queues the text for the JavaScript thread.
class HostTransport {
 public:
  virtual ~HostTransport() = default;
  // False once the host can no longer be reached (its JavaScript environment has ended); the
  // bridge then behaves as without a transport.
  virtual bool connected() const noexcept = 0;
  // Queues one request text without blocking; nothing reports whether the host received it.
  virtual void send(std::string request) noexcept = 0;
};

// The download a session waits for: the MIME type the step wrote and the byte limit. Written as
// {"expectMime": string, "maxBytes": integer}.
struct DownloadExpectation {
  std::string expect_mime;
  uint64_t max_bytes = 0;
  bool operator==(const DownloadExpectation&) const = default;
};
const json::RecordDesc& record_desc(const DownloadExpectation*);

struct DownloadedFile {
  std::vector<uint8_t> bytes;
  std::string mime;
  std::string name;
  std::optional<std::string> source;  // the URL it came from
};

namespace page_event {
struct Cdp {
  std::string method;
  json::Value params;
};
// An accepted file, or the text of why the download failed.
struct DownloadArrived {
  std::variant<DownloadedFile, std::string> result;
};
struct Blocked {
  std::string url;
  std::string reason;
  bool navigation = false;
};
struct Closed {
  std::string reason;
};
}  // namespace page_event

using PageEvent = std::variant<page_event::Cdp, page_event::DownloadArrived, page_event::Blocked,
                               page_event::Closed>;

// What ties one open host session to the bridge: the sending end of the session's event queue,
// the session's URL policy and its armed download. Shared by the session table, the session's
// HostSession and its local proxy.
class SessionLink {
 public:
  SessionLink(QueueSender<PageEvent> events, std::shared_ptr<const UrlPolicy> policy) noexcept
      : events_(std::move(events)), policy_(std::move(policy)) {}

  // Queues an event for the session; false (and dropped) once its receiver is gone.
  bool post(PageEvent event) const { return events_.send(std::move(event)); }
  const std::shared_ptr<const UrlPolicy>& policy() const noexcept { return policy_; }

  void arm(std::optional<DownloadExpectation> expectation) EXCLUDES(armed_mutex_);
  std::optional<DownloadExpectation> take_armed() EXCLUDES(armed_mutex_);
  std::optional<DownloadExpectation> armed() const EXCLUDES(armed_mutex_);

 private:
  QueueSender<PageEvent> events_;
  std::shared_ptr<const UrlPolicy> policy_;
  mutable Mutex armed_mutex_;
  std::optional<DownloadExpectation> armed_ GUARDED_BY(armed_mutex_);
};

// One reply of the host: the result value, or the error text when the host failed the op.
struct HostAnswer {
  std::optional<json::Value> result;
  std::string error;

  static HostAnswer value(json::Value result) { return {std::move(result), {}}; }
  static HostAnswer failure(std::string error) { return {std::nullopt, std::move(error)}; }
};

class BrowserBridge {
 public:
  using ReplySlot =
      asio::experimental::concurrent_channel<void(boost::system::error_code, HostAnswer)>;

  explicit BrowserBridge(std::shared_ptr<const BrowserNetwork> network) noexcept
      : network_(std::move(network)) {}
  BrowserBridge(const BrowserBridge&) = delete;
  BrowserBridge& operator=(const BrowserBridge&) = delete;

  const BrowserNetwork& network() const noexcept { return *network_; }
  const std::shared_ptr<const BrowserNetwork>& shared_network() const noexcept { return network_; }

  // Replaces the transport (nothing: none), then empties the table of waiting requests: every
  // request still waiting fails with "the browser host went away during {op}". The session
  // table stays as it is.
  void replace_host_transport(std::shared_ptr<HostTransport> transport)
      EXCLUDES(transport_mutex_, pending_mutex_);
  // The transport, or null when none is registered or its host is gone.
  std::shared_ptr<HostTransport> transport() const EXCLUDES(transport_mutex_);

  // The session table.
  void put_session(const std::string& session_id, std::shared_ptr<SessionLink> link)
      EXCLUDES(sessions_mutex_);
  void remove_session(const std::string& session_id) EXCLUDES(sessions_mutex_);
  std::shared_ptr<SessionLink> find_session(std::string_view session_id) const
      EXCLUDES(sessions_mutex_);

  // The waiting requests, by request id (ids from 1, never reused).
  uint64_t next_request_id() noexcept { return next_id_.fetch_add(1) + 1; }
  std::shared_ptr<ReplySlot> add_pending(uint64_t id) EXCLUDES(pending_mutex_);
  std::shared_ptr<ReplySlot> take_pending(uint64_t id) EXCLUDES(pending_mutex_);
  size_t pending_count() const EXCLUDES(pending_mutex_);

  // The local proxies started through the bridge, so that the kit can stop them when it ends.
  void enlist_proxy(const std::shared_ptr<LocalProxy>& proxy) EXCLUDES(proxies_mutex_);
  std::vector<std::shared_ptr<LocalProxy>> live_proxies() EXCLUDES(proxies_mutex_);

 private:
  std::shared_ptr<const BrowserNetwork> network_;
  mutable SharedMutex transport_mutex_;
  std::shared_ptr<HostTransport> transport_ GUARDED_BY(transport_mutex_);
  mutable Mutex sessions_mutex_;
  std::map<std::string, std::shared_ptr<SessionLink>, std::less<>> sessions_
      GUARDED_BY(sessions_mutex_);
  mutable Mutex pending_mutex_;
  std::map<uint64_t, std::shared_ptr<ReplySlot>> pending_ GUARDED_BY(pending_mutex_);
  std::atomic<uint64_t> next_id_{0};
  Mutex proxies_mutex_;
  std::vector<std::weak_ptr<LocalProxy>> proxies_ GUARDED_BY(proxies_mutex_);
};

// ---- outbound -------------------------------------------------------------------------------

// Sends op `op` for `session_id` with the op's own `fields` (an object) and waits for the reply:
// at most `limit` when given, else without limit. Fails with "no browser host is connected"
// (before an id is taken), "the browser host did not answer {op} within {n} s", "the browser
// host went away during {op}", or the host's own error text. A reply that is already there when
// the deadline passes wins. A waiter that is cancelled leaves no entry behind.
asio::awaitable<json::Value> call_browser_host(std::shared_ptr<BrowserBridge> bridge,
                                               std::string session_id, std::string op,
                                               json::Value fields,
                                               std::optional<BrowserLimits::Duration> limit);
// The same with the network's host-request limit (60 s).
asio::awaitable<json::Value> call_browser_host_timed(std::shared_ptr<BrowserBridge> bridge,
                                                     std::string session_id, std::string op,
                                                     json::Value fields);

// The wire text of a request: the fields with `id`, `op` and `sessionId` set over them, every
// object with its keys in byte order.
std::string request_text(json::Value fields, uint64_t id, std::string_view op,
                         std::string_view session_id);

// ---- inbound --------------------------------------------------------------------------------

// browser.reply: hands the answer to the request waiting under `id`; an unknown id (a second
// reply, a reply after the deadline) is dropped silently.
void deliver_browser_reply(BrowserBridge& bridge, uint64_t id, HostAnswer answer);

// browser.event: "closed" and "blocked" become Closed and Blocked, every other method a Cdp
// event; an unknown session drops it.
void deliver_browser_event(BrowserBridge& bridge, std::string_view session_id,
                           std::string_view method, json::Value params);

struct HostDownload {
  std::vector<uint8_t> bytes;
  std::string mime_type;
  std::string suggested_name;
  std::vector<std::string> url_chain;  // first to last
};
struct HostDownloadRefusal {
  std::string reason;
};
using DownloadDelivery = std::variant<HostDownload, HostDownloadRefusal>;

// browser.download and browser.downloadRefused: the outcome, checked against the session's
// armed expectation (which a download always takes, a refusal never) and every URL of the chain
// against the session's policy, goes to the session as a DownloadArrived event. An unknown
// session drops it. Runs on the engine's run time (the URL checks resolve names).
asio::awaitable<void> deliver_download(std::shared_ptr<BrowserBridge> bridge,
                                       std::string session_id, DownloadDelivery delivery);

// browser.armed: a copy of the session's armed download; nothing for an unknown session.
std::optional<DownloadExpectation> armed_download(const BrowserBridge& bridge,
                                                  std::string_view session_id);

// The link of a live session, or null.
std::shared_ptr<SessionLink> find_browser_session(const BrowserBridge& bridge,
                                                  std::string_view session_id);

}  // namespace norva::browser
