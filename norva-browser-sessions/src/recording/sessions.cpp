/*
 * Starts, reports on, edits and stops browser recordings for the kit. A start checks its request,
 * builds a URL policy, opens a page on the engine and puts the session in the kit's shared table
 * under a fresh id, by which later calls find it. Stopping takes it out of the table, halts the
 * recorder, closes the page and hands the collected steps to emit_recording. The table's mutex and
 * a recording's state lock are taken in separate short scopes, and answers are copies made under
 * the locks.
 */
#include "norva-browser-sessions/src/recording/sessions.hpp"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include "norva-browser-sessions/src/state.hpp"
#include "norva-browser/src/error.hpp"
#include "norva-browser/src/log.hpp"
#include "norva-browser/src/runtime.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-url/src/url.hpp"

namespace norva::browser_sessions {

namespace {

using browser::RecordingSession;

sdk::SdkError automation_text(const std::string& text) {
  return sdk::SdkError::with_text(sdk::SdkErrorKind::Automation, text);
}

// Runs engine work from the calling thread; an engine failure becomes the kit error Automation.
template <class T>
T on_engine(boost::asio::awaitable<T> work) {
  // The SdkError clause has to come first: kit errors pass through unchanged, and the remaining
  // standard exceptions are wrapped by automation_error.
  try {
    return browser::EngineRuntime::get().run(std::move(work));
  } catch (const sdk::SdkError&) {
    throw;
  } catch (const std::exception& error) {
    throw automation_error(error);
  }
}

// Closes a page whose recording could not start; its outcome does not matter.
boost::asio::awaitable<void> close_quietly(std::shared_ptr<browser::HostSession> host) {
  try {
    co_await host->close();
  } catch (const std::exception& error) {
    browser::log_warning(fmt::format("closing the browser failed: {}", chain_text(error)));
  }
}

// Opens a page for recording under `policy` and runs `open` on it; a failure of `open` closes
// the page before the error goes back.
template <class Open>
boost::asio::awaitable<std::shared_ptr<RecordingSession>> open_recording_page(
    std::shared_ptr<const browser::BrowserEngine> engine, std::string id,
    std::shared_ptr<browser::UrlPolicy> policy, Open open) {
  // Outside the try block, because a failed open yields no host to close. `policy` is copied here,
  // as it is still needed for `open` below.
  const std::shared_ptr<browser::HostSession> host =
      co_await engine->open(std::move(id), policy, browser::SessionPurpose::Record);
  // C++ does not allow co_await inside a catch handler, so the exception is kept, the page closed
  // after the handler ends, and the exception then thrown again.
  std::exception_ptr failure;
  try {
    co_return co_await open(host, std::move(policy));
  } catch (...) {
    failure = std::current_exception();
  }
  co_await close_quietly(host);
  std::rethrow_exception(failure);
}

StartedRecording enter_recording(sdk::NorvaKit& kit, std::string id,
                                 std::shared_ptr<RecordingSession> recording) {
  // Taken before `recording` is moved into the table, and outside the browser mutex, so that mutex
  // is not held while the recording's own locks are.
  RecordingState state = recording_state_snapshot(*recording);
  {
    BrowserState& browser = browser_state(kit);
    const MutexLock lock(browser.mutex);
    browser.recordings.insert_or_assign(id, std::move(recording));
  }
  return StartedRecording{std::move(id), std::move(state)};
}

std::string today_utc(platform::Env& env) {
  return platform::format_rfc3339_utc(env.now()).substr(0, 10);
}

}  // namespace

const json::RecordDesc& record_desc(const RecordingState*) {
  using T = RecordingState;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "RecordingState",
      {json::field<&T::steps>("steps"), json::field<&T::params>("params"),
       json::field<&T::domains>("domains"), json::field<&T::url>("url", json::optional),
       json::field<&T::pending_domain>("pendingDomain", json::optional),
       json::field<&T::notice>("notice", json::optional),
       json::field<&T::recording>("recording")}));
  return *d;
}

const json::RecordDesc& record_desc(const StartedRecording*) {
  using T = StartedRecording;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "StartedRecording",
      {json::field<&T::recording_id>("recordingId"), json::field<&T::state>("state")}));
  return *d;
}

RecordingState recording_state_snapshot(RecordingSession& recording) {
  RecordingState out;
  {
    // The lock covers one consistent copy of these fields and is released before the session lock
    // is taken below. The URL can therefore be slightly newer than the steps.
    const browser::RecordingStateLock state = browser::lock_recording_state(recording);
    out.steps = state->steps;
    out.params = state->params;
    out.pending_domain = state->pending_domain;
    out.notice = state->notice;
    out.recording = state->recording;
  }
  out.url = browser::lock_session_state(recording.session())->current_url;
  out.domains = browser::allowed_hosts(recording.policy());
  return out;
}

StartedRecording start_recording(sdk::NorvaKit& kit, const std::string& url) {
  std::string why;
  // This and the next two checks run before an id or a page exists, so a refused URL leaves
  // nothing to clean up.
  const std::optional<url::Url> parsed = url::parse(url, &why);
  if (!parsed) throw automation_text(fmt::format("{} is not a URL: {}", url, why));
  if (parsed->scheme != "https") throw automation_text("recordings start from an https:// page");
  const std::optional<std::string> host = browser::start_url_host(url);
  if (!host) throw automation_text("the start URL needs a host");
  std::string id = kit.env().new_uuid();
  std::shared_ptr<const browser::BrowserEngine> engine = browser_engine(kit);
  // Built before the engine pointer is moved into open_recording_page, since it reads the bridge
  // through that pointer. The policy begins with the start page's host; answer_domain can approve
  // more.
  std::shared_ptr<browser::UrlPolicy> policy =
      browser::new_url_policy({*host}, engine->bridge()->shared_network());
  std::shared_ptr<RecordingSession> recording = on_engine(open_recording_page(
      std::move(engine), id, std::move(policy),
      [url](std::shared_ptr<browser::HostSession> page, std::shared_ptr<browser::UrlPolicy> p) {
        return browser::start_recording_session(url, std::move(page), std::move(p));
      }));
  return enter_recording(kit, std::move(id), std::move(recording));
}

StartedRecording start_recording_from(sdk::NorvaKit& kit, RecordFrom request) {
  browser::Recording& from = request.recording;
  // from_index is the number of steps kept. With 5 steps, 3 keeps steps 0 to 2 and 5 keeps the
  // whole list, while 0 and 6 are refused.
  if (request.from_index < 1 || request.from_index > from.steps.size()) {
    throw automation_text("re-record from a step after the first");
  }
  std::vector<browser::RecordedStep> kept(
      from.steps.begin(), from.steps.begin() + static_cast<std::ptrdiff_t>(request.from_index));
  std::string id = kit.env().new_uuid();
  std::shared_ptr<const browser::BrowserEngine> engine = browser_engine(kit);
  std::shared_ptr<browser::UrlPolicy> policy =
      browser::new_url_policy(from.domains, engine->bridge()->shared_network());
  // The callback captures by reference and moves out of `kept` and `request`. This works because
  // on_engine returns after the work is done and the callback runs once.
  std::shared_ptr<RecordingSession> recording = on_engine(open_recording_page(
      std::move(engine), id, std::move(policy),
      [&](std::shared_ptr<browser::HostSession> page, std::shared_ptr<browser::UrlPolicy> p) {
        return browser::rerecord_from_step(std::move(kept), std::move(from.params),
                                           std::move(from.changelog), std::move(page), std::move(p),
                                           std::move(request.values));
      }));
  return enter_recording(kit, std::move(id), std::move(recording));
}

RecordingState recording_state(sdk::NorvaKit& kit, std::string_view id) {
  return recording_state_snapshot(*find_recording(kit, id));
}

RecordingState answer_domain(sdk::NorvaKit& kit, std::string_view id, bool approve) {
  const std::shared_ptr<RecordingSession> recording = find_recording(kit, id);
  std::optional<std::string> domain;
  std::optional<std::string> url;
  {
    const browser::RecordingStateLock state = browser::lock_recording_state(*recording);
    // Both are taken out under one lock, so a question is answered once: a repeated answer finds
    // nothing pending and gets a plain snapshot. A refusal clears them as well.
    domain = std::exchange(state->pending_domain, std::nullopt);
    url = std::exchange(state->pending_url, std::nullopt);
  }
  if (!domain || !url || !approve) return recording_state_snapshot(*recording);
  browser::approve_domain(recording->policy(), *domain);
  // Points at the policy but shares ownership of the recording, so the policy stays valid for as
  // long as the check holds the pointer.
  std::shared_ptr<browser::UrlPolicy> policy(recording, &recording->policy());
  // Approving the domain does not settle the URL, which is checked again as a main frame request
  // and can still be refused.
  const browser::PolicyDecision decision = on_engine(
      browser::check_navigation_url(std::move(policy), *url, browser::RequestKind::MainFrame));
  if (!decision.allow) {
    throw automation_text(
        fmt::format("{} is still not allowed: {}", *url, decision.reason.value_or("")));
  }
  // A failed navigation is logged and does not fail the call; the approval above has already been
  // made.
  try {
    browser::EngineRuntime::get().run(recording->session().host().cdp(
        "Page.navigate", json::Value(json::Value::Object{{"url", json::Value(*url)}})));
  } catch (const std::exception& error) {
    browser::log_debug(
        fmt::format("navigating to the approved page failed: {}", chain_text(error)));
  }
  return recording_state_snapshot(*recording);
}

RecordingState edit_recording(sdk::NorvaKit& kit, std::string_view id, const RecordingEdit& edit) {
  const std::shared_ptr<RecordingSession> recording = find_recording(kit, id);
  // The lock ends with the try block, because recording_state_snapshot below takes the same lock
  // itself.
  try {
    const browser::RecordingStateLock state = browser::lock_recording_state(*recording);
    apply_recording_edit(state->steps, state->params, edit);
  } catch (const browser::EngineError& error) {
    throw automation_error(error);
  }
  return recording_state_snapshot(*recording);
}

FinishedRecording stop_recording(sdk::NorvaKit& kit, std::string_view id, std::string name) {
  std::shared_ptr<RecordingSession> recording;
  {
    // Taken out of the table first, so a second stop for the same id gets "no recording" and one
    // caller carries out the shutdown. The local pointer keeps the session alive after the erase.
    BrowserState& browser = browser_state(kit);
    const MutexLock lock(browser.mutex);
    auto found = browser.recordings.find(id);
    if (found == browser.recordings.end()) {
      throw automation_text(fmt::format("no recording {}", id));
    }
    recording = std::move(found->second);
    browser.recordings.erase(found);
  }
  browser::Recording out;
  out.recorded_on = today_utc(kit.env());
  {
    const browser::RecordingStateLock state = browser::lock_recording_state(*recording);
    // The mark is cleared and the results copied under one lock, so the copy matches the state at
    // the moment recording ended.
    state->recording = false;
    out.steps = state->steps;
    out.params = state->params;
    out.changelog = state->changelog;
  }
  // The recorder and the subscriber go before the page closes, so events caused by closing find no
  // subscriber.
  browser::stop_recorder_task(*recording);
  browser::set_event_subscriber(recording->session(), std::nullopt);
  try {
    browser::EngineRuntime::get().run(recording->session().host().close());
  } catch (const std::exception& error) {
    browser::log_debug(fmt::format("closing the recording browser failed: {}", chain_text(error)));
  }
  out.name = std::move(name);
  // Read from the policy at the end, so domains approved during the recording are included.
  out.domains = browser::allowed_hosts(recording->policy());
  return emit_recording(std::move(out));
}

}  // namespace norva::browser_sessions
