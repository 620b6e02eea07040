#include "norva-browser/src/recorder/recorder.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <utility>

#include "norva-browser/src/actions/actions.hpp"
#include "norva-browser/src/ax/queries.hpp"
#include "norva-browser/src/error.hpp"
#include "norva-browser/src/json_members.hpp"
#include "norva-browser/src/log.hpp"
#include "norva-browser/src/runtime.hpp"
#include "norva-json/src/record.hpp"
#include "norva-url/src/url.hpp"

namespace norva::browser {

namespace {

using Value = json::Value;
using Object = json::Value::Object;
namespace ba = browser_action;

constexpr auto kPass = std::chrono::milliseconds(200);
constexpr auto kReplayPause = std::chrono::milliseconds(500);
constexpr size_t kPressedKept = 64;

constexpr std::array<std::string_view, 19> kControlRoles = {"button",
                                                            "tab",
                                                            "link",
                                                            "radio",
                                                            "option",
                                                            "switch",
                                                            "slider",
                                                            "listbox",
                                                            "textbox",
                                                            "checkbox",
                                                            "menuitem",
                                                            "combobox",
                                                            "treeitem",
                                                            "gridcell",
                                                            "searchbox",
                                                            "spinbutton",
                                                            "menuitemradio",
                                                            "menuitemcheckbox",
                                                            "DisclosureTriangle"};

std::optional<uint64_t> unsigned_member(const Value& value, std::string_view key) {
  const Value* found = member(value, key);
  if (found == nullptr) return std::nullopt;
  return found->as_u64();
}

std::optional<std::string> nested_text(const Value& value, std::string_view outer,
                                       std::string_view key) {
  const Value* found = member(value, outer);
  if (found == nullptr) return std::nullopt;
  return text_member(*found, key);
}

std::optional<uint64_t> nested_unsigned(const Value& value, std::string_view outer,
                                        std::string_view key) {
  const Value* found = member(value, outer);
  if (found == nullptr) return std::nullopt;
  return unsigned_member(*found, key);
}

// `node.<key>.value` as text.
std::optional<std::string> ax_text(const Value& node, std::string_view key) {
  return nested_text(node, key, "value");
}

bool ax_ignored(const Value& node) {
  const Value* ignored = member(node, "ignored");
  return ignored != nullptr && ignored->as_bool().value_or(false);
}

[[noreturn]] void fail(std::string text) { throw EngineError(text); }

bool same_target(const Locator& a, const ClickedElement& b) {
  return a.role == b.role && a.name == b.name && a.nth == b.nth;
}

Locator target_of(const ClickedElement& element) {
  return Locator{element.role, element.name, element.nth};
}

// The execution context a binding call names, when it is an unsigned integer.
std::optional<uint64_t> context_of(const Value& params) {
  return unsigned_member(params, "executionContextId");
}

void set_notice(RecordingSession& recording, std::string notice) {
  lock_recording_state(recording)->notice = std::move(notice);
}

// ---- one message of the page script --------------------------------------------------------

void add_element_step(RecordingSession& recording, std::string_view kind, const Value& message,
                      ClickedElement element) {
  RecordingStateLock state = lock_recording_state(recording);
  std::vector<RecordedStep>& steps = state->steps;
  if (kind == "fill") {
    std::string value = text_member(message, "value").value_or("");
    if (!steps.empty()) {
      if (auto* fill = std::get_if<ba::Fill>(&steps.back().action);
          fill != nullptr && same_target(fill->target, element)) {
        fill->value = std::move(value);
        return;
      }
    }
    steps.push_back(RecordedStep{ba::Fill{target_of(element), std::move(value)}, std::nullopt,
                                 std::nullopt, std::move(element.flags)});
  } else if (kind == "select") {
    steps.push_back(
        RecordedStep{ba::Select{target_of(element), text_member(message, "option").value_or("")},
                     std::nullopt, std::nullopt, std::move(element.flags)});
  } else {
    // A click on an option right after a click that opened a custom drop-down is one choice.
    if (element.role == "option" && !steps.empty()) {
      if (const auto* click = std::get_if<ba::Click>(&steps.back().action);
          click != nullptr && (click->target.role == "button" || click->target.role == "listbox" ||
                               click->target.role == "combobox")) {
        steps.back().action = ba::Select{click->target, element.name};
        return;
      }
    }
    steps.push_back(RecordedStep{ba::Click{target_of(element)}, std::nullopt, std::nullopt,
                                 std::move(element.flags)});
  }
}

void add_press_step(RecordingSession& recording, const Value& message) {
  push_recorded_step(
      recording,
      RecordedStep{
          ba::Press{text_member(message, "key").value_or("")}, std::nullopt, std::nullopt, {}});
}

// A password field: its step types nothing until the person deals with it.
void add_secret_step(RecordingSession& recording, const ClickedElement& element) {
  push_recorded_step(recording, RecordedStep{ba::Fill{target_of(element), ""},
                                             std::nullopt,
                                             std::nullopt,
                                             {StepFlag{StepFlagKind::NeedsSecret, 0}}});
}

asio::awaitable<void> handle_binding_call(RecordingSession& recording, const Value& params) {
  Value message;
  try {
    message = json::parse_text<Value>(text_member(params, "payload").value_or("{}"));
  } catch (const std::exception& error) {
    set_notice(recording, error.what());
    co_return;
  }
  const std::optional<uint64_t> context = context_of(params);
  const std::string kind = text_member(message, "kind").value_or("");
  const std::optional<uint64_t> id = unsigned_member(message, "id");
  BrowserSession& session = recording.session();
  if (kind == "press_target") {
    std::optional<ClickedElement> element;
    try {
      element = co_await identify_clicked_element(context, session, message);
    } catch (const std::exception&) {
      // A failed lookup on pointer-down is dropped: the click looks again.
    }
    if (element && id) {
      RecordingStateLock state = lock_recording_state(recording);
      if (state->pressed_elements.size() > kPressedKept) state->pressed_elements.clear();
      state->pressed_elements.insert_or_assign(*id, std::move(*element));
    }
  } else if (kind == "click" || kind == "fill" || kind == "select") {
    std::optional<ClickedElement> element;
    if (id) {
      RecordingStateLock state = lock_recording_state(recording);
      auto found = state->pressed_elements.find(*id);
      if (found != state->pressed_elements.end()) {
        element = std::move(found->second);
        state->pressed_elements.erase(found);
      }
    }
    if (!element) {
      try {
        element = co_await classify_recorded_control(context, session, message);
      } catch (const std::exception& error) {
        set_notice(recording, chain_text(error));
        co_return;
      }
    }
    add_element_step(recording, kind, message, std::move(*element));
  } else if (kind == "press") {
    add_press_step(recording, message);
  } else if (kind == "secret") {
    ClickedElement element;
    try {
      element = co_await classify_recorded_control(context, session, message);
    } catch (const std::exception& error) {
      set_notice(recording, chain_text(error));
      co_return;
    }
    add_secret_step(recording, element);
  }
}

// The host's notice that a download began: it belongs to the step that is last now.
void note_download_started(RecordingSession& recording) {
  RecordingStateLock state = lock_recording_state(recording);
  state->pending_click.reset();
  if (!state->steps.empty()) state->pending_click = state->steps.size() - 1;
}

asio::awaitable<void> handle_recorder_message(RecordingSession& recording, CdpEvent event) {
  if (event.method == "Norva.downloadStarted") {
    note_download_started(recording);
  } else if (event.method == "Runtime.bindingCalled" &&
             text_member(event.params, "name") == "__norvaRecord") {
    co_await handle_binding_call(recording, event.params);
  }
}

// ---- downloads and domain questions --------------------------------------------------------

bool is_pdf(const std::vector<uint8_t>& bytes) {
  static constexpr std::string_view kSignature = "%PDF-";
  return bytes.size() >= kSignature.size() &&
         std::equal(kSignature.begin(), kSignature.end(), bytes.begin());
}

// The oldest received download attached to the click that started it; false when none waits.
// (Plain code: this compiler mishandles a temporary made in one arm of a conditional inside a
// coroutine.)
bool attach_download(RecordingSession& recording) {
  std::optional<std::variant<DownloadedFile, std::string>> received;
  {
    SessionStateLock session = lock_session_state(recording.session());
    if (session->received_downloads.empty()) return false;
    received = std::move(session->received_downloads.front());
    session->received_downloads.pop_front();
  }
  RecordingStateLock state = lock_recording_state(recording);
  const std::optional<size_t> pending = std::exchange(state->pending_click, std::nullopt);
  if (const auto* refused = std::get_if<std::string>(&*received)) {
    state->notice = fmt::format("a download was refused: {}", *refused);
    return true;
  }
  const auto& file = std::get<DownloadedFile>(*received);
  std::optional<size_t> index = pending;
  if (!index && !state->steps.empty()) index = state->steps.size() - 1;
  const ba::Click* click = nullptr;
  if (index && *index < state->steps.size())
    click = std::get_if<ba::Click>(&state->steps[*index].action);
  if (click == nullptr) {
    state->notice = "a download started without a click to attach it to";
    return true;
  }
  std::string mime = file.mime;
  if (is_pdf(file.bytes)) mime = "application/pdf";
  state->steps[*index].action =
      ba::Download{click->target, std::move(mime), kRecordingDownloadLimit};
  return true;
}

asio::awaitable<void> take_download(RecordingSession& recording) {
  if (attach_download(recording)) co_await arm_recording_downloads(recording.session());
}

// A blocked navigation to a host outside the domains becomes the person's question.
void take_domain_question(RecordingSession& recording) {
  if (lock_recording_state(recording)->pending_domain) return;
  for (;;) {
    std::string url;
    {
      SessionStateLock session = lock_session_state(recording.session());
      if (session->recent_blocked_navigations.empty()) return;
      url = std::move(session->recent_blocked_navigations.front());
      session->recent_blocked_navigations.pop_front();
    }
    const std::optional<std::string> host = start_url_host(url);
    if (!host || recording.policy().domain_allowed(*host)) continue;
    RecordingStateLock state = lock_recording_state(recording);
    state->pending_domain = *host;
    state->pending_url = std::move(url);
    return;
  }
}

// The parameters are built outside the coroutines: this compiler cannot keep an initializer
// list in a coroutine's frame.
Value binding_params() {
  return Value(
      Object{{"name", Value("__norvaRecord")}, {"executionContextName", Value("norva-recorder")}});
}

Value page_script_params() {
  return Value(Object{{"source", Value(recorder_page_script())},
                      {"worldName", Value("norva-recorder")},
                      {"runImmediately", Value(true)}});
}

Value pick_params(uint64_t id, std::optional<uint64_t> context) {
  Object evaluate{{"expression", Value(fmt::format("window.__norvaPick({})", id))}};
  if (context) evaluate.insert_or_assign("contextId", Value(*context));
  return Value(std::move(evaluate));
}

Value object_params(std::string_view key, Value value) {
  Object params;
  params.insert_or_assign(key, std::move(value));
  return Value(std::move(params));
}

Value partial_tree_params(uint64_t backend) {
  return Value(Object{{"backendNodeId", Value(backend)}, {"fetchRelatives", Value(true)}});
}

// A named value for the host call: this compiler loses a temporary that a co_await outlives.
std::optional<DownloadExpectation> any_download() {
  return DownloadExpectation{"*/*", kRecordingDownloadLimit};
}

asio::awaitable<void> pause(std::chrono::steady_clock::duration wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

bool is_control_role(std::string_view role) noexcept {
  return std::find(kControlRoles.begin(), kControlRoles.end(), role) != kControlRoles.end();
}

RecordingSession::RecordingSession(std::shared_ptr<BrowserSession> session,
                                   std::shared_ptr<UrlPolicy> policy)
    : session_(std::move(session)), policy_(std::move(policy)) {
  state_.domains = policy_->allowed_hosts();
}

RecordingStateLock lock_recording_state(RecordingSession& recording) {
  return RecordingStateLock(std::unique_lock(recording.state_mutex_), &recording.state_);
}

void push_recorded_step(RecordingSession& recording, RecordedStep step) {
  lock_recording_state(recording)->steps.push_back(std::move(step));
}

asio::awaitable<void> arm_recording_downloads(BrowserSession& session) {
  try {
    co_await session.host().arm_download(any_download());
  } catch (const std::exception& error) {
    log_debug(fmt::format("arming the recording's downloads failed: {}", chain_text(error)));
  }
}

asio::awaitable<RecorderStart> open_recording_session(std::shared_ptr<HostSession> host,
                                                      std::shared_ptr<UrlPolicy> policy) {
  std::shared_ptr<BrowserSession> session = co_await open_browser_session(host, policy);
  co_await host->cdp("Runtime.enable", Value::object());
  co_await host->cdp("Runtime.addBinding", binding_params());
  co_await host->cdp("Page.addScriptToEvaluateOnNewDocument", page_script_params());
  auto recording = std::make_shared<RecordingSession>(session, std::move(policy));
  std::pair<QueueSender<CdpEvent>, QueueReceiver<CdpEvent>> queue = make_queue<CdpEvent>();
  set_event_subscriber(*session, std::move(queue.first));
  co_await arm_recording_downloads(*session);
  co_return RecorderStart{std::move(recording), std::move(queue.second)};
}

void start_recorder_task(std::shared_ptr<RecordingSession> recording,
                         QueueReceiver<CdpEvent> queue) {
  auto task = std::make_shared<RecorderTask>();
  {
    const std::lock_guard lock(recording->task_mutex_);
    if (recording->recorder_task_) recording->recorder_task_->abort();
    recording->recorder_task_ = task;
  }
  EngineRuntime::get().spawn(record_clicks(recording, std::move(queue), std::move(task)));
}

void stop_recorder_task(RecordingSession& recording) noexcept {
  std::shared_ptr<RecorderTask> task;
  {
    const std::lock_guard lock(recording.task_mutex_);
    task = std::move(recording.recorder_task_);
  }
  if (task) task->abort();
}

asio::awaitable<void> record_clicks(std::weak_ptr<RecordingSession> weak,
                                    QueueReceiver<CdpEvent> queue,
                                    std::shared_ptr<const RecorderTask> task) {
  bool first = true;
  for (;;) {
    if (!first) {
      if (std::optional<CdpEvent> message = queue.try_receive()) {
        const std::shared_ptr<RecordingSession> recording = weak.lock();
        if (!recording) break;
        co_await handle_recorder_message(*recording, std::move(*message));
        continue;
      }
      const std::shared_ptr<RecordingSession> recording = weak.lock();
      if (!recording) break;
      co_await take_download(*recording);
      take_domain_question(*recording);
    }
    first = false;
    // The strong reference lasts one pump (at most one pass's wait).
    const std::shared_ptr<RecordingSession> recording = weak.lock();
    if (!recording || task->aborted() || !lock_recording_state(*recording)->recording) break;
    co_await pump_page_events(recording->session(), kPass);
    if (std::optional<std::string> reason = closed_reason(recording->session())) {
      RecordingStateLock state = lock_recording_state(*recording);
      state->recording = false;
      state->notice = fmt::format("the recording browser closed: {}", *reason);
      break;
    }
  }
}

// g++ 12 sees asio's coroutine frame come from aligned_alloc (inlined) and go to the frame's
// own operator delete, which frees it with free, and calls the pair mismatched: a known false
// positive of that compiler on asio awaitables.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<ClickedElement> identify_clicked_element(std::optional<uint64_t> context,
                                                         BrowserSession& session,
                                                         const json::Value& message) {
  const std::optional<uint64_t> id = unsigned_member(message, "id");
  if (!id) fail("no element id");
  const Value picked = co_await session.host().cdp("Runtime.evaluate", pick_params(*id, context));
  const std::optional<std::string> object_id = nested_text(picked, "result", "objectId");
  if (!object_id) fail("the element is gone");

  const Value described =
      co_await session.host().cdp("DOM.describeNode", object_params("objectId", Value(*object_id)));
  const std::optional<uint64_t> backend = nested_unsigned(described, "node", "backendNodeId");
  if (!backend) fail("no backend node");

  const Value partial =
      co_await session.host().cdp("Accessibility.getPartialAXTree", partial_tree_params(*backend));
  std::map<std::string, const Value*, std::less<>> by_id;
  const Value* start = nullptr;
  if (const Value* nodes = member(partial, "nodes"); nodes != nullptr && nodes->is_array()) {
    for (const Value& ax : *nodes->as_array()) {
      if (std::optional<std::string> node_id = text_member(ax, "nodeId"))
        by_id.emplace(*node_id, &ax);
      if (start == nullptr && ax_backend_node_id(ax) == backend) start = &ax;
    }
  }
  if (start == nullptr) fail("the element has no accessibility node");

  // Climb from the text or icon that was hit to the control around it.
  const Value* taken = start;
  for (;;) {
    const std::string name = normalize_name(ax_text(*taken, "name").value_or(""));
    if (!ax_ignored(*taken) && is_control_role(ax_text(*taken, "role").value_or("")) &&
        !name.empty()) {
      break;
    }
    const std::optional<std::string> parent = text_member(*taken, "parentId");
    auto found = parent ? by_id.find(*parent) : by_id.end();
    if (found == by_id.end()) break;
    taken = found->second;
  }
  ClickedElement element;
  element.role = ax_text(*taken, "role").value_or("");
  element.name = normalize_name(ax_text(*taken, "name").value_or(""));
  const std::optional<uint64_t> taken_backend = ax_backend_node_id(*taken);
  if (!is_control_role(element.role)) fail("the element is no longer in the page");
  if (element.name.empty()) {
    element.flags.push_back(StepFlag{StepFlagKind::NoName, 0});
    co_return element;
  }

  Value tree;
  try {
    tree = co_await session.host().cdp("Accessibility.getFullAXTree", Value::object());
  } catch (const std::exception&) {
    co_return element;  // without the whole tree, neither a position nor a flag
  }
  const Value* nodes = member(tree, "nodes");
  if (nodes == nullptr || !nodes->is_array()) co_return element;
  const std::vector<const Value*> matches =
      find_ax_nodes_exact(*nodes->as_array(), element.role, element.name);
  if (matches.size() > 1) {
    if (taken_backend) {
      for (size_t i = 0; i < matches.size(); ++i) {
        if (ax_backend_node_id(*matches[i]) == taken_backend) {
          element.nth = static_cast<uint32_t>(i);
          break;
        }
      }
    }
    element.flags.push_back(
        StepFlag{StepFlagKind::Ambiguous, static_cast<uint32_t>(matches.size())});
  }
  co_return element;
}
#pragma GCC diagnostic pop

asio::awaitable<ClickedElement> classify_recorded_control(std::optional<uint64_t> context,
                                                          BrowserSession& session,
                                                          const json::Value& message) {
  std::string failure;
  try {
    co_return co_await identify_clicked_element(context, session, message);
  } catch (const std::exception& error) {
    failure = chain_text(error);
  }
  log_debug(fmt::format("recorder AX lookup failed, using the page's hint: {}", failure));
  const Value empty = Value::object();
  const Value* found = member(message, "hint");
  const Value& hint = found != nullptr ? *found : empty;
  std::string role = text_member(hint, "role").value_or("");
  if (role.empty()) {
    const std::string tag = text_member(hint, "tag").value_or("");
    const std::string type = text_member(hint, "type").value_or("");
    if (tag == "button") {
      role = "button";
    } else if (tag == "select") {
      role = "combobox";
    } else if (tag == "a") {
      role = "link";
    } else if (tag == "input") {
      role = type == "reset" || type == "submit" || type == "button" ? "button" : "textbox";
    } else if (tag == "textarea") {
      role = "textbox";
    } else {
      fail("could not tell what was clicked");
    }
  }
  if (!is_control_role(role))
    fail(fmt::format("{} is not a control, so the click is not a step", role));
  ClickedElement element;
  element.role = std::move(role);
  element.name = normalize_name(text_member(hint, "text").value_or(""));
  if (element.name.empty()) element.flags.push_back(StepFlag{StepFlagKind::NoName, 0});
  co_return element;
}

asio::awaitable<std::shared_ptr<RecordingSession>> rerecord_from_step(
    std::vector<RecordedStep> steps, std::vector<RecordedParam> params,
    std::vector<json::Value> changelog, std::shared_ptr<HostSession> host,
    std::shared_ptr<UrlPolicy> policy, RecordingValues values) {
  if (steps.empty() || !std::holds_alternative<ba::Open>(steps.front().action)) {
    fail("re-recording must keep the first step, which opens the page");
  }
  RecorderStart start = co_await open_recording_session(std::move(host), std::move(policy));
  RecordingSession& recording = *start.recording;
  BrowserSession& session = recording.session();
  for (size_t i = 0; i < steps.size(); ++i) {
    BrowserAction action = steps[i].action;
    if (const std::optional<std::string>& param = steps[i].param) {
      auto found = values.find(*param);
      if (found == values.end() || !found->second.is_string()) {
        fail(fmt::format("re-recording needs a value for the input {}", *param));
      }
      const std::string value = found->second.as_string()->str();
      if (auto* fill = std::get_if<ba::Fill>(&action)) fill->value = value;
      if (auto* select = std::get_if<ba::Select>(&action)) select->option = value;
    }
    if (std::optional<std::string> error = co_await perform_browser_action(session, action)) {
      fail(fmt::format("could not replay step {} to get back to this point: {}", i + 1, *error));
    }
  }
  co_await pause(kReplayPause);
  co_await pump_page_events(session, std::chrono::steady_clock::duration::zero());
  // The replay's own clicks, downloads and refused navigations are not the person's.
  while (start.queue.try_receive()) {
  }
  {
    SessionStateLock state = lock_session_state(session);
    state->received_downloads.clear();
    if (!state->recent_blocked_navigations.empty()) state->recent_blocked_navigations.pop_front();
  }
  co_await arm_recording_downloads(session);
  {
    RecordingStateLock state = lock_recording_state(recording);
    state->steps = std::move(steps);
    state->params = std::move(params);
    state->changelog = std::move(changelog);
    state->pressed_elements.clear();
  }
  start_recorder_task(start.recording, std::move(start.queue));
  co_return std::move(start.recording);
}

asio::awaitable<std::shared_ptr<RecordingSession>> start_recording_session(
    std::string url, std::shared_ptr<HostSession> host, std::shared_ptr<UrlPolicy> policy) {
  if (!start_url_host(url)) fail("the start URL needs a host");
  RecorderStart start = co_await open_recording_session(std::move(host), std::move(policy));
  // The action is a named object: this compiler loses a temporary that a co_await outlives.
  const BrowserAction open = ba::Open{url};
  if (std::optional<std::string> error =
          co_await perform_browser_action(start.recording->session(), open)) {
    fail(fmt::format("could not open {}: {}", url, *error));
  }
  push_recorded_step(*start.recording, RecordedStep{ba::Open{url}, std::nullopt, std::nullopt, {}});
  start_recorder_task(start.recording, std::move(start.queue));
  co_return std::move(start.recording);
}

std::optional<std::string> start_url_host(std::string_view url) {
  const std::optional<url::Url> parsed = url::parse(url);
  if (!parsed || !parsed->host || parsed->host->text.empty()) return std::nullopt;
  std::string host = parsed->host->text;
  std::transform(host.begin(), host.end(), host.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return host;
}

void approve_domain(UrlPolicy& policy, std::string_view host) { policy.approve_host(host); }

}  // namespace norva::browser
