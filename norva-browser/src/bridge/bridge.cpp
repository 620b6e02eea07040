/*
 * Pairs requests to the browser host with their replies and passes the host's events and downloads
 * on to sessions. call_browser_host puts a one-place channel into the pending table under a fresh
 * id, sends the text and waits on the channel; deliver_browser_reply takes the channel out again
 * and fills it. Whoever removes an entry from that table decides how the wait ends: a reply fills
 * the channel, a change of transport closes it. Events and downloads instead find their
 * SessionLink by session id and are posted to its queue.
 */
#include "norva-browser/src/bridge/bridge.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "norva-browser/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::browser {

const json::RecordDesc& record_desc(const DownloadExpectation*) {
  using T = DownloadExpectation;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "DownloadExpectation",
      {json::field<&T::expect_mime>("expectMime"), json::field<&T::max_bytes>("maxBytes")}));
  return *d;
}

// ---- SessionLink ------------------------------------------------------------------------------

void SessionLink::arm(std::optional<DownloadExpectation> expectation) {
  const MutexLock lock(armed_mutex_);
  armed_ = std::move(expectation);
}

std::optional<DownloadExpectation> SessionLink::take_armed() {
  const MutexLock lock(armed_mutex_);
  // Read and cleared under one lock, so of two downloads arriving together only one gets the
  // expectation. A plain move would leave the optional engaged, hence the exchange.
  return std::exchange(armed_, std::nullopt);
}

std::optional<DownloadExpectation> SessionLink::armed() const {
  const MutexLock lock(armed_mutex_);
  return armed_;
}

// ---- BrowserBridge ----------------------------------------------------------------------------

void BrowserBridge::replace_host_transport(std::shared_ptr<HostTransport> transport) {
  // Declared outside the locked block, so that a last reference to the old transport is released
  // without the lock held. The transport changes before the table is emptied; in the other order a
  // call could start in between, go out on the old transport and be left waiting.
  std::shared_ptr<HostTransport> old;
  {
    const WriterLock lock(transport_mutex_);
    old = std::exchange(transport_, std::move(transport));
  }
  std::map<uint64_t, std::shared_ptr<ReplySlot>> dropped;
  {
    const MutexLock lock(pending_mutex_);
    dropped.swap(pending_);
  }
  // Closing a slot wakes its waiter with "went away".
  for (auto& [id, slot] : dropped) slot->close();
}

std::shared_ptr<HostTransport> BrowserBridge::transport() const {
  std::shared_ptr<HostTransport> transport;
  {
    const ReaderLock lock(transport_mutex_);
    transport = transport_;
  }
  // Asked after the lock is dropped, on a copy that keeps the transport alive. A disconnected
  // transport stays registered and is merely reported as none.
  if (transport && !transport->connected()) return nullptr;
  return transport;
}

void BrowserBridge::put_session(const std::string& session_id, std::shared_ptr<SessionLink> link) {
  // Declared before the lock, so it is destroyed after it: if this was the last reference, the
  // link's destructor runs with the session table unlocked. remove_session relies on the same
  // order.
  std::shared_ptr<SessionLink> replaced;
  const MutexLock lock(sessions_mutex_);
  std::shared_ptr<SessionLink>& entry = sessions_[session_id];
  replaced = std::exchange(entry, std::move(link));
}

void BrowserBridge::remove_session(const std::string& session_id) {
  std::shared_ptr<SessionLink> removed;
  const MutexLock lock(sessions_mutex_);
  const auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return;
  removed = std::move(it->second);
  sessions_.erase(it);
}

std::shared_ptr<SessionLink> BrowserBridge::find_session(std::string_view session_id) const {
  const MutexLock lock(sessions_mutex_);
  const auto it = sessions_.find(session_id);
  return it == sessions_.end() ? nullptr : it->second;
}

std::shared_ptr<BrowserBridge::ReplySlot> BrowserBridge::add_pending(uint64_t id) {
  // Room for one answer lets a reply be stored before the waiter has begun to receive, so that the
  // sender needs no waiting.
  auto slot = std::make_shared<ReplySlot>(EngineRuntime::get().executor(), 1);
  std::shared_ptr<ReplySlot> replaced;
  {
    const MutexLock lock(pending_mutex_);
    std::shared_ptr<ReplySlot>& entry = pending_[id];
    replaced = std::exchange(entry, slot);
  }
  if (replaced) replaced->close();
  return slot;
}

std::shared_ptr<BrowserBridge::ReplySlot> BrowserBridge::take_pending(uint64_t id) {
  const MutexLock lock(pending_mutex_);
  const auto it = pending_.find(id);
  if (it == pending_.end()) return nullptr;
  std::shared_ptr<ReplySlot> slot = std::move(it->second);
  pending_.erase(it);
  return slot;
}

size_t BrowserBridge::pending_count() const {
  const MutexLock lock(pending_mutex_);
  return pending_.size();
}

void BrowserBridge::enlist_proxy(const std::shared_ptr<LocalProxy>& proxy) {
  const MutexLock lock(proxies_mutex_);
  // Expired entries are cleared on each enlistment, which keeps the list from growing with proxies
  // long gone. The weak pointers do not keep a proxy alive; the shared ones from live_proxies do
  // while the caller holds them.
  std::erase_if(proxies_, [](const std::weak_ptr<LocalProxy>& p) { return p.expired(); });
  proxies_.push_back(proxy);
}

std::vector<std::shared_ptr<LocalProxy>> BrowserBridge::live_proxies() {
  std::vector<std::shared_ptr<LocalProxy>> out;
  const MutexLock lock(proxies_mutex_);
  for (const std::weak_ptr<LocalProxy>& p : proxies_) {
    if (std::shared_ptr<LocalProxy> live = p.lock()) out.push_back(std::move(live));
  }
  return out;
}

// ---- outbound -----------------------------------------------------------------------------

std::string request_text(json::Value fields, uint64_t id, std::string_view op,
                         std::string_view session_id) {
  // Fields that are not an object are dropped, not refused: null with id 7, op "open" and session
  // "s1" gives an object with just those three keys.
  if (!fields.is_object()) fields = json::Value::object();
  json::Value::Object& object = *fields.as_object();
  object.insert_or_assign("id", json::Value(static_cast<unsigned long long>(id)));
  object.insert_or_assign("op", json::Value(op));
  object.insert_or_assign("sessionId", json::Value(session_id));
  return json::to_string(fields);
}

asio::awaitable<json::Value> call_browser_host(std::shared_ptr<BrowserBridge> bridge,
                                               std::string session_id, std::string op,
                                               json::Value fields,
                                               std::optional<BrowserLimits::Duration> limit) {
  const std::shared_ptr<HostTransport> transport = bridge->transport();
  if (!transport) throw EngineError("no browser host is connected");
  const uint64_t id = bridge->next_request_id();
  // Registered before the send, since the reply may come in on another thread at once and
  // deliver_browser_reply drops an id it cannot find.
  const std::shared_ptr<BrowserBridge::ReplySlot> slot = bridge->add_pending(id);
  // The entry leaves the table however the wait ends: a reply took it already, a replacement
  // emptied the table, or the deadline passed or the waiter was cancelled (then it goes here).
  struct Leave {
    // A plain reference is enough: the coroutine's own shared pointer is a parameter and outlives
    // the local variables of the frame.
    BrowserBridge& bridge;
    uint64_t id;
    ~Leave() { bridge.take_pending(id); }
  } leave{*bridge, id};
  transport->send(request_text(std::move(fields), id, op, session_id));

  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Shared with the timer's handler, which may already be queued when the timer is cancelled and
  // can then run after this coroutine has ended.
  auto timed_out = std::make_shared<bool>(false);
  if (limit) {
    const auto now = std::chrono::steady_clock::now();
    // Compared by subtraction because now + *limit could overflow. A limit that reaches past the
    // end of the clock sets no timer, so the wait then has no deadline.
    if (*limit <= std::chrono::steady_clock::time_point::max() - now) {
      timer.expires_at(now + *limit);
      timer.async_wait([slot, timed_out](boost::system::error_code error) {
        if (error) return;
        *timed_out = true;
        // Ends the pending receive with an error but leaves the channel open. The flag is set
        // first, so that the woken waiter can tell the deadline from a cancellation by its caller.
        slot->cancel();
      });
    }
  }
  // The error comes back as a value instead of an exception, because a closed channel, a passed
  // deadline and a cancelled caller are told apart below.
  auto received = co_await slot->async_receive(asio::as_tuple(asio::use_awaitable));
  const boost::system::error_code error = std::get<0>(received);
  HostAnswer& answer = std::get<1>(received);
  timer.cancel();
  if (error) {
    if (error == asio::experimental::error::channel_closed) {
      throw EngineError(fmt::format("the browser host went away during {}", op));
    }
    if (!*timed_out) throw boost::system::system_error(error);  // the waiter was cancelled
    // The deadline passed: a reply that is there already still wins.
    std::optional<HostAnswer> ready;
    // Between the cancelled receive and this point a reply can still have landed in the channel's
    // free place. The handler runs inside try_receive or not at all, so capturing a local by
    // reference works.
    slot->try_receive([&ready](boost::system::error_code e, HostAnswer a) {
      if (!e) ready = std::move(a);
    });
    if (!ready) {
      throw EngineError(
          fmt::format("the browser host did not answer {} within {} s", op, whole_seconds(*limit)));
    }
    answer = std::move(*ready);
  }
  if (!answer.result) throw EngineError(answer.error);
  co_return std::move(*answer.result);
}

asio::awaitable<json::Value> call_browser_host_timed(std::shared_ptr<BrowserBridge> bridge,
                                                     std::string session_id, std::string op,
                                                     json::Value fields) {
  // Read in a statement of its own, because the next one moves bridge away.
  const BrowserLimits::Duration limit = bridge->network().limits.host_request();
  co_return co_await call_browser_host(std::move(bridge), std::move(session_id), std::move(op),
                                       std::move(fields), limit);
}

// ---- inbound ------------------------------------------------------------------------------

void deliver_browser_reply(BrowserBridge& bridge, uint64_t id, HostAnswer answer) {
  // Taking the entry out first means that a second reply finds nothing, so at most one answer goes
  // into the one-place channel. If the waiter has gone meanwhile, the answer vanishes with the
  // slot.
  const std::shared_ptr<BrowserBridge::ReplySlot> slot = bridge.take_pending(id);
  if (slot) slot->try_send(boost::system::error_code(), std::move(answer));
}

void deliver_browser_event(BrowserBridge& bridge, std::string_view session_id,
                           std::string_view method, json::Value params) {
  const std::shared_ptr<SessionLink> link = bridge.find_session(session_id);
  if (!link) return;
  auto text_of = [&params](std::string_view key) -> std::optional<std::string> {
    const json::Value* value = params.is_object() ? params.find(key) : nullptr;
    // A value of the wrong type counts as missing: "closed" with a numeric reason is posted with
    // the reason "closed".
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->as_string()->str();
  };
  if (method == "closed") {
    link->post(page_event::Closed{text_of("reason").value_or("closed")});
  } else if (method == "blocked") {
    const json::Value* navigation = params.is_object() ? params.find("navigation") : nullptr;
    link->post(page_event::Blocked{
        text_of("url").value_or(""), text_of("reason").value_or(""),
        navigation != nullptr && navigation->as_bool() ? *navigation->as_bool() : false});
  } else {
    link->post(page_event::Cdp{std::string(method), std::move(params)});
  }
}

asio::awaitable<void> deliver_download(std::shared_ptr<BrowserBridge> bridge,
                                       std::string session_id, DownloadDelivery delivery) {
  const std::shared_ptr<SessionLink> link = bridge->find_session(session_id);
  if (!link) co_return;
  if (auto* refusal = std::get_if<HostDownloadRefusal>(&delivery)) {
    link->post(page_event::DownloadArrived{std::move(refusal->reason)});
    co_return;
  }
  HostDownload& download = std::get<HostDownload>(delivery);
  auto fail = [&link](std::string text) {
    link->post(page_event::DownloadArrived{std::move(text)});
  };
  // Taken before the checks, so a download that fails one of them has used up the expectation too,
  // and the session must be armed again for another try.
  const std::optional<DownloadExpectation> armed = link->take_armed();
  if (!armed) {
    fail("a download arrived that no step expected");
    co_return;
  }
  // The limit itself is allowed: with max_bytes 10, ten bytes pass and eleven fail.
  if (download.bytes.size() > armed->max_bytes) {
    fail("the download exceeded its size limit");
    co_return;
  }
  // Without this test an empty chain would go through the loop with no URL checked, and back()
  // below would be undefined.
  if (download.url_chain.empty()) {
    fail("the host did not say where the download came from");
    co_return;
  }
  // Each hop must pass, not just the last: for a chain a, b, c with b refused, the download fails
  // at b and c is not looked at.
  for (const std::string& url : download.url_chain) {
    const PolicyDecision decision =
        co_await check_navigation_url(link->policy(), url, RequestKind::Download);
    if (!decision.allow) {
      fail(fmt::format("the download came from {}: {}", url, decision.reason.value_or("")));
      co_return;
    }
  }
  std::optional<std::string> source = download.url_chain.back();
  link->post(page_event::DownloadArrived{
      DownloadedFile{std::move(download.bytes), std::move(download.mime_type),
                     std::move(download.suggested_name), std::move(source)}});
}

std::optional<DownloadExpectation> armed_download(const BrowserBridge& bridge,
                                                  std::string_view session_id) {
  const std::shared_ptr<SessionLink> link = bridge.find_session(session_id);
  // Only looks, so that the question does not use up the expectation deliver_download needs.
  if (!link) return std::nullopt;
  return link->armed();
}

std::shared_ptr<SessionLink> find_browser_session(const BrowserBridge& bridge,
                                                  std::string_view session_id) {
  return bridge.find_session(session_id);
}

}  // namespace norva::browser
