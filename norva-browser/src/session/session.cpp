/*
 * Turns the engine's queued page events into session state, and checks the files a page downloads.
 * open_browser_session takes the event queue and enables the DevTools domains; after that, state
 * moves forward only when pump_page_events runs, which passes each event to handle_frame_event
 * and, for DevTools events, on to handle_cdp. standing_failure and closed_reason read what the
 * pumps have left, so their answer is as fresh as the last pump. check_download and
 * sanitize_download_name work on their arguments alone and take no lock.
 */
#include "norva-browser/src/session/session.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "norva-json/src/text.hpp"

namespace norva::browser {

namespace {

constexpr size_t kRecentBlockedNavigations = 20;
constexpr size_t kNameChars = 120;

// A missing key and a value that is not an object both give null, so event parameters of an
// unexpected shape read as absent fields.
const json::Value* member(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

std::optional<std::string> text_member(const json::Value& value, std::string_view key) {
  const json::Value* found = member(value, key);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->as_string()->str();
}

// Runs with the state lock held by handle_frame_event, and leaves the event unchanged because the
// subscriber gets it afterwards. Methods not named here change no state.
void handle_cdp(SessionState& state, const UrlPolicy& policy, const page_event::Cdp& event) {
  const json::Value& params = event.params;
  const std::string& method = event.method;
  if (method == "Page.frameNavigated") {
    const json::Value* frame = member(params, "frame");
    // A frame with a parent is a child frame; its navigations touch neither the current URL nor
    // the policy verdict.
    if (frame == nullptr || member(*frame, "parentId") != nullptr) return;
    state.main_frame_id = text_member(*frame, "id");
    std::string url = text_member(*frame, "url").value_or("");
    if (std::optional<std::string> fragment = text_member(*frame, "urlFragment")) url += *fragment;
    if (url.starts_with("chrome-error://")) {
      // An earlier failure is kept, so the more precise "blocked navigation to ..." text survives
      // the error page that follows it.
      if (!state.load_failure) state.load_failure = "the page failed to load";
    } else {
      const PolicyDecision decision = parse_navigation_url(policy, url, RequestKind::MainFrame);
      if (decision.allow) {
        // Reaching an allowed page lifts an earlier violation. load_failure and dialog are not
        // cleared here.
        state.policy_violation.reset();
      } else {
        state.policy_violation =
            fmt::format("the page navigated to {}, which this recipe may not visit: {}", url,
                        decision.reason.value_or(""));
      }
    }
    // Stored for error pages and refused pages too, so current_url tells where the main frame is,
    // not where it was allowed to go.
    state.current_url = std::move(url);
  } else if (method == "Page.navigatedWithinDocument") {
    const std::optional<std::string> frame_id = text_member(params, "frameId");
    // Testing frame_id first matters: two empty optionals compare equal, and an event without a
    // frame id would otherwise match an unknown main frame.
    if (frame_id && state.main_frame_id == frame_id) state.current_url = text_member(params, "url");
  } else if (method == "Page.frameStartedLoading") {
    const std::optional<std::string> frame_id = text_member(params, "frameId");
    // Until the main frame is known, a start from any frame counts. A stop counts only once the
    // main frame is known and matches.
    if (!state.main_frame_id || (frame_id && frame_id == state.main_frame_id)) {
      state.loading = true;
      ++state.loads_started;
    }
  } else if (method == "Page.frameStoppedLoading") {
    const std::optional<std::string> frame_id = text_member(params, "frameId");
    if (state.main_frame_id && frame_id && frame_id == state.main_frame_id) {
      state.loading = false;
      ++state.loads_stopped;
    }
  } else if (method == "Page.javascriptDialogOpening") {
    state.dialog = fmt::format("the page showed a {} dialog: {}",
                               text_member(params, "type").value_or("message"),
                               text_member(params, "message").value_or(""));
  } else if (method == "Inspector.detached" || method == "Inspector.targetCrashed") {
    state.closed_reason = method;
  }
}

std::string normalized_mime(std::string_view mime) {
  // Without a ';' find returns npos and substr keeps the whole text. "Application/PDF; q=1"
  // becomes "application/pdf".
  std::string_view cut = mime.substr(0, mime.find(';'));
  cut = json::trim_ascii_space(cut);
  std::string out(cut);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

BrowserSession::BrowserSession(std::shared_ptr<HostSession> host,
                               std::shared_ptr<const UrlPolicy> policy,
                               QueueReceiver<PageEvent> events)
    : host_(std::move(host)),
      policy_(std::move(policy)),
      receiver_lock_(EngineRuntime::get().executor(), 1),
      events_(std::move(events)) {
  // The channel starts empty, so the first token is put in here; without it the first pump would
  // wait forever.
  receiver_lock_.try_send(boost::system::error_code());
}

asio::awaitable<std::shared_ptr<BrowserSession>> open_browser_session(
    std::shared_ptr<HostSession> host, std::shared_ptr<const UrlPolicy> policy) {
  // The queue is taken before any command goes out, so a second opening on the same host fails
  // without sending anything.
  std::optional<QueueReceiver<PageEvent>> events = host->take_events();
  if (!events) throw EngineError("this engine's events are already taken");
  auto session = std::make_shared<BrowserSession>(host, std::move(policy), std::move(*events));
  for (const char* method : {"Page.enable", "DOM.enable", "Accessibility.enable"}) {
    co_await host->cdp(method, json::Value::object());
  }
  const json::Value tree = co_await host->cdp("Page.getFrameTree", json::Value::object());
  if (const json::Value* frame_tree = member(tree, "frameTree")) {
    if (const json::Value* frame = member(*frame_tree, "frame")) {
      // The lock ends with this block, before the next co_await.
      SessionStateLock state = lock_session_state(*session);
      state->main_frame_id = text_member(*frame, "id");
      state->current_url = text_member(*frame, "url");
    }
  }
  co_await host->arm_download(std::nullopt);
  co_return session;
}

asio::awaitable<void> pump_page_events(BrowserSession& session,
                                       std::chrono::steady_clock::duration wait) {
  co_await session.receiver_lock_.async_receive(asio::use_awaitable);
  // Gives the token back on every way out, including the early co_return and an exception from
  // handling an event; otherwise later pumps would hang.
  struct Unlock {
    BrowserSession& session;
    ~Unlock() { session.receiver_lock_.try_send(boost::system::error_code()); }
  } unlock{session};
  if (wait.count() > 0) {
    // Nothing received means either that the time ran out or that the queue ended; ended() tells
    // the two apart.
    std::optional<PageEvent> first = co_await session.events_.receive_for(wait);
    if (first) {
      handle_frame_event(session, std::move(*first));
    } else if (session.events_.ended()) {
      SessionStateLock state = lock_session_state(session);
      // A reason set earlier says more than this general one, so it stays.
      if (!state->closed_reason) state->closed_reason = "engine stopped";
      co_return;
    }
  }
  // Drains without waiting. With a wait of zero this loop is the whole pump.
  while (std::optional<PageEvent> event = session.events_.try_receive()) {
    handle_frame_event(session, std::move(*event));
  }
}

void handle_frame_event(BrowserSession& session, PageEvent event) {
  {
    SessionStateLock state = lock_session_state(session);
    if (auto* closed = std::get_if<page_event::Closed>(&event)) {
      state->closed_reason = closed->reason;
      return;
    }
    if (auto* blocked = std::get_if<page_event::Blocked>(&event)) {
      // A blocked navigation becomes a standing failure, while a blocked subresource is only
      // recorded in blocked_requests below.
      if (blocked->navigation) {
        state->load_failure =
            fmt::format("blocked navigation to {}: {}", blocked->url, blocked->reason);
        state->recent_blocked_navigations.push_back(blocked->url);
        // One entry is added at a time, so dropping one is enough: the 21st push removes the
        // oldest.
        if (state->recent_blocked_navigations.size() > kRecentBlockedNavigations) {
          state->recent_blocked_navigations.pop_front();
        }
      }
      state->blocked_requests.push_back(
          json::Value(json::Value::Object{{"navigation", json::Value(blocked->navigation)},
                                          {"reason", json::Value(blocked->reason)},
                                          {"url", json::Value(blocked->url)}}));
      return;
    }
    if (auto* arrived = std::get_if<page_event::DownloadArrived>(&event)) {
      state->received_downloads.push_back(std::move(arrived->result));
      return;
    }
    // Every other kind has returned by now, so the event must hold a Cdp; std::get would throw on
    // a kind added without a branch above.
    handle_cdp(*state, session.policy(), std::get<page_event::Cdp>(event));
  }
  auto& cdp = std::get<page_event::Cdp>(event);
  const MutexLock lock(session.subscriber_mutex_);
  // The parameters can be moved out because handle_cdp has finished with them.
  if (session.subscriber_) session.subscriber_->send(CdpEvent{cdp.method, std::move(cdp.params)});
}

std::optional<BrowserError> standing_failure(BrowserSession& session) {
  const SessionStateLock state = lock_session_state(session);
  // The order is the priority: a closed browser hides all other failures, and a policy violation
  // hides a load failure, which hides a dialog. Nothing is cleared by reading.
  if (state->closed_reason) {
    return BrowserError(BrowserErrorKind::Engine,
                        fmt::format("the browser closed: {}", *state->closed_reason));
  }
  if (state->policy_violation)
    return BrowserError(BrowserErrorKind::Blocked, *state->policy_violation);
  if (state->load_failure) return BrowserError(BrowserErrorKind::Blocked, *state->load_failure);
  if (state->dialog) return BrowserError(BrowserErrorKind::Dialog, *state->dialog);
  return std::nullopt;
}

std::optional<std::string> closed_reason(BrowserSession& session) {
  return lock_session_state(session)->closed_reason;
}

SessionStateLock lock_session_state(BrowserSession& session) {
  // The mutex is not recursive. A thread that still holds the returned lock must not call
  // standing_failure, closed_reason or handle_frame_event, which lock it again.
  return SessionStateLock(std::unique_lock<std::mutex>(session.state_mutex_), &session.state_);
}

void set_event_subscriber(BrowserSession& session,
                          std::optional<QueueSender<CdpEvent>> subscriber) {
  // Declared before the lock so that it is destroyed after it: the replaced sender goes away with
  // the mutex already released.
  std::optional<QueueSender<CdpEvent>> old;
  const MutexLock lock(session.subscriber_mutex_);
  old = std::exchange(session.subscriber_, std::move(subscriber));
}

BrowserError engine_error(const std::exception& error) {
  return BrowserError(BrowserErrorKind::Engine, chain_text(error));
}

DownloadedFile check_download(DownloadedFile download, const DownloadExpectation& expectation) {
  const std::string expected = normalized_mime(expectation.expect_mime);
  const std::string declared = normalized_mime(download.mime);
  auto fail = [](std::string text) { return BrowserError(BrowserErrorKind::Download, text); };
  // For PDF the bytes decide. A file declared "application/octet-stream" that starts with "%PDF-"
  // passes, and the declared type only selects the error text. Any other expected type is compared
  // with the declared one.
  if (expected == "application/pdf") {
    const bool pdf =
        download.bytes.size() >= 5 &&
        std::string_view(reinterpret_cast<const char*>(download.bytes.data()), 5) == "%PDF-";
    if (!pdf) {
      if (declared == "application/pdf") throw fail("the download is labelled PDF but is not one");
      throw fail(fmt::format("expected a {} download, got {}", expected, declared));
    }
  } else if (declared != expected) {
    throw fail(fmt::format("expected a {} download, got {}", expected, declared));
  }
  // A file of exactly max_bytes is accepted.
  if (download.bytes.size() > expectation.max_bytes) {
    throw fail(fmt::format("the download is larger than the {} byte limit", expectation.max_bytes));
  }
  // Reached by an empty file only for types other than PDF, since an empty PDF already failed the
  // signature test.
  if (download.bytes.empty()) throw fail("the download is empty");
  download.mime = expected;
  download.name = sanitize_download_name(download.name);
  return download;
}

std::string sanitize_download_name(std::string_view name) {
  // Both separators count on every platform: "C:\docs\a.pdf" gives "a.pdf", and a name that ends
  // in a separator leaves nothing and becomes "download".
  const size_t slash = name.find_last_of("/\\");
  const std::string text =
      json::utf8_lossy(slash == std::string_view::npos ? name : name.substr(slash + 1));
  std::string replaced;
  replaced.reserve(text.size());
  // The loop has no step of its own; next_code_point moves `at` past the character it reads.
  for (size_t at = 0; at < text.size();) {
    const uint32_t cp = json::next_code_point(text, at);
    // Covers the C0 controls, DEL and the C1 controls. Each refused character becomes one
    // underscore, so "a:b?.pdf" gives "a_b_.pdf".
    const bool control = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
    const bool reserved =
        cp == '"' || cp == '*' || cp == ':' || cp == '<' || cp == '>' || cp == '?' || cp == '|';
    if (control || reserved) {
      replaced += '_';
    } else {
      json::append_utf8(replaced, cp);
    }
  }
  // Blanks and leading dots go until neither is left, so that no mix of them (" . .") stays
  // behind as a name of the folder itself.
  std::string_view trimmed = json::trim_unicode(replaced);
  // For " . .x" the first trim leaves ". .x", the first round leaves ".x" and the second leaves
  // "x".
  while (!trimmed.empty() && trimmed.front() == '.') {
    while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
    trimmed = json::trim_unicode(trimmed);
  }
  // Cut after trimming, so dropped blanks and dots do not use up the 120 characters, and counted
  // in characters so that no UTF-8 sequence is split.
  std::string out(json::first_chars(trimmed, kNameChars));
  if (out.empty()) return "download";
  return out;
}

std::vector<std::string> allowed_hosts(const UrlPolicy& policy) { return policy.allowed_hosts(); }

}  // namespace norva::browser
