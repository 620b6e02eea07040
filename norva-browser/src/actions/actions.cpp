/*
 * Carries out one browser step of a recipe against a live session and returns its output or a
 * BrowserError. run_browser_action hands the step to run_action, which picks a routine by the
 * step's type; the routine finds elements through the locate helpers, sends DevTools commands, or
 * shows the person a panel through the session's host. Page events reach the routines through the
 * locked session state, which holds downloads, refused connections, load failures and dialogs, so
 * events are pumped before that state is judged. perform_browser_action wraps the same run for
 * callers that want just a failure text.
 */
#include "norva-browser/src/actions/actions.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "norva-browser/src/actions/locate.hpp"
#include "norva-browser/src/ax/queries.hpp"
#include "norva-browser/src/json_members.hpp"
#include "norva-browser/src/log.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-json/src/text.hpp"
#include "norva-url/src/url.hpp"

namespace norva::browser {

namespace {

using Clock = std::chrono::steady_clock;
using Value = json::Value;
using Object = json::Value::Object;
namespace act = browser_action;
namespace out = action_output;

constexpr auto kPoll = std::chrono::milliseconds(250);

// The page's option-choosing function, run on a native list with the wanted text.
constexpr std::string_view kChooseOption = R"(function (wanted) {
  const norm = (t) => String(t == null ? "" : t).replace(/\s+/g, " ").trim();
  for (const option of Array.from(this.options || [])) {
    if (norm(option.label) === wanted || norm(option.text) === wanted) {
      this.value = option.value;
      this.dispatchEvent(new Event("input", { bubbles: true }));
      this.dispatchEvent(new Event("change", { bubbles: true }));
      return true;
    }
  }
  return false;
})";

constexpr std::string_view kPageText = "document.body ? document.body.innerText : ''";

// Refers into the network settings behind the session's policy and copies nothing, so the result
// must not outlive that policy.
const BrowserLimits& limits_of(BrowserSession& session) {
  return session.policy().network().limits;
}

// Engine is the kind for failures of the browser or the host; refusals, missing elements,
// timeouts, downloads and cancelling have kinds of their own.
BrowserError engine(std::string text) {
  return BrowserError(BrowserErrorKind::Engine, std::move(text));
}

BrowserError cancelled() {
  return BrowserError(BrowserErrorKind::Cancelled, std::string(kPersonChoseExit));
}

// Trims Unicode white space, so a typed answer or note made of blanks alone becomes empty and
// fails the emptiness checks of ask_person and review.
std::string trimmed(std::string_view text) { return std::string(json::trim_unicode(text)); }

// A host call (panel, arming) whose failure is an engine failure with its causes.
template <class T>
asio::awaitable<T> host_call(asio::awaitable<T> call) {
  std::optional<BrowserError> failure;
  try {
    co_return co_await std::move(call);
  } catch (const BrowserError&) {
    // A BrowserError passes unchanged and keeps its kind, such as Cancelled or Timeout; the
    // handler below would turn it into a general engine error. This handler must therefore come
    // first.
    throw;
  } catch (const std::exception& error) {
    failure = engine_error(error);
  }
  throw *failure;
}

// The form of host_call for calls without a result, used to arm a download.
asio::awaitable<void> host_call_void(asio::awaitable<void> call) {
  std::optional<BrowserError> failure;
  try {
    co_await std::move(call);
    // Success has to leave here: falling through would reach the throw below with no failure set.
    co_return;
  } catch (const BrowserError&) {
    throw;
  } catch (const std::exception& error) {
    failure = engine_error(error);
  }
  throw *failure;
}

// Gives nothing for a text that does not parse, has no host or has an empty one, so navigate then
// looks for no refused connection.
std::optional<std::string> url_host(const std::string& text) {
  const std::optional<url::Url> parsed = url::parse(text);
  if (!parsed || !parsed->host || parsed->host->text.empty()) return std::nullopt;
  return parsed->host->text;
}

// The reason of the newest refused connection (not a navigation) to `host`.
std::optional<std::string> find_blocked_request(BrowserSession& session, const std::string& host) {
  const SessionStateLock state = lock_session_state(session);
  // Walks from the back, where the newest entries are. The first match settles the answer, even
  // when it carries no reason.
  for (auto it = state->blocked_requests.rbegin(); it != state->blocked_requests.rend(); ++it) {
    const Value* navigation = member(*it, "navigation");
    // An entry without the member counts as a plain connection. One whose member is true, or is no
    // boolean at all, is passed over.
    if (navigation != nullptr && navigation->as_bool() != false) continue;
    const std::string url = text_member(*it, "url").value_or("");
    // Compares what stands before the first colon, so an entry "bank.example:443" matches the host
    // "bank.example", while one that begins with a scheme would yield "https" and not match.
    if (url.substr(0, url.find(':')) != host) continue;
    return text_member(*it, "reason");
  }
  return std::nullopt;
}

// Shared by Open and Goto. The policy is asked before the browser hears of the URL, so a refused
// address never reaches Page.navigate.
asio::awaitable<ActionOutput> navigate(BrowserSession& session, const std::string& url) {
  const PolicyDecision decision =
      co_await check_navigation_url(session.shared_policy(), url, RequestKind::MainFrame);
  if (!decision.allow) {
    throw BrowserError(BrowserErrorKind::Blocked,
                       fmt::format("refused to open {}: {}", url, decision.reason.value_or("")));
  }
  // Read before the command is sent, so a load that stops while the answer is still on its way
  // differs from this count when wait_for_page_load compares.
  const uint64_t stops_before = lock_session_state(session)->loads_stopped;
  const Value answer =
      co_await send_command(session, "Page.navigate", one_member("url", Value(url)));
  if (std::optional<std::string> error_text = text_member(answer, "errorText")) {
    // A failure already standing in the session explains more than the network's error text, so it
    // is thrown first.
    throw_standing_failure(session);
    // Takes in the events already queued without waiting for more, so that a connection refused
    // during this load is in the state before it is searched.
    co_await pump_page_events(session, Clock::duration::zero());
    std::optional<std::string> reason;
    if (std::optional<std::string> host = url_host(url))
      reason = find_blocked_request(session, *host);
    if (reason) throw engine(fmt::format("{} failed to load: {} ({})", url, *error_text, *reason));
    throw engine(fmt::format("{} failed to load: {}", url, *error_text));
  }
  // The browser names no loader when it moves within the same document, as for a change of
  // fragment; no new load follows, so there is nothing to wait for.
  if (member(answer, "loaderId") != nullptr) co_await wait_for_page_load(session, stops_before);
  throw_standing_failure(session);
  co_return out::Done{};
}

// Two ways to choose: a native SELECT is set by a script in the page, since its open list is not
// part of the document's own elements; any other control is clicked open and its option clicked.
// Both ways end by letting the page settle.
asio::awaitable<void> select_option(BrowserSession& session, const act::Select& step) {
  const BrowserLimits& limits = limits_of(session);
  const uint64_t node = co_await resolve_locator(session, step.target, limits.element_wait());
  const Value described = co_await send_command(session, "DOM.describeNode", node_params(node));
  const Value* described_node = member(described, "node");
  if (described_node != nullptr && text_member(*described_node, "nodeName") == "SELECT") {
    const Value resolved = co_await send_command(session, "DOM.resolveNode", node_params(node));
    const Value* object = member(resolved, "object");
    const std::optional<std::string> object_id =
        object != nullptr ? text_member(*object, "objectId") : std::nullopt;
    if (!object_id) throw engine("DOM.resolveNode returned no object");
    // The page function collapses white space in each option and then compares whole texts. The
    // wanted text must be normalized as well, or "New  York" with two blanks would never equal
    // "New York".
    const Value argument(Object{{"value", Value(normalize_name(step.option))}});
    Value call(Object{{"arguments", Value(std::vector<Value>{argument})},
                      {"functionDeclaration", Value(kChooseOption)},
                      {"objectId", Value(*object_id)},
                      {"returnByValue", Value(true)}});
    const Value chosen = co_await send_command(session, "Runtime.callFunctionOn", std::move(call));
    const Value* result = member(chosen, "result");
    const Value* value = result != nullptr ? member(*result, "value") : nullptr;
    // A missing result, a value that is no boolean and false are all treated as no match. The
    // message names the list and leaves the wanted option out.
    if (value == nullptr || value->as_bool() != true) {
      throw BrowserError(BrowserErrorKind::NotFound,
                         fmt::format("{} has no option matching the step's value",
                                     json::debug_quoted(step.target.name)));
    }
  } else {
    co_await click_element(session, step.target, limits.element_wait());
    // The option is looked up only after the first click, because such a list may create its
    // options when it opens. It has its own time limit, option_wait.
    const Locator option{"option", step.option, std::nullopt};
    co_await click_element(session, option, limits.option_wait());
  }
  co_await settle_after_input(session);
}

// Prefers the accessible name and falls back to the node's value when the name is empty after
// normalizing, as with an unlabelled text box. With neither, the result is an empty text and no
// error.
asio::awaitable<std::string> read_text(BrowserSession& session, const act::Text& step) {
  const Value node = co_await find_ax_matches(session, step.target,
                                              limits_of(session).element_wait(), step.prefix);
  std::string name = normalize_name(ax_name(node).value_or(""));
  if (!name.empty()) co_return name;
  co_return ax_value_text(node).value_or("");
}

// A page without a body, or an answer without a text value, reads as an empty text, not as a
// failure.
asio::awaitable<std::string> page_text(BrowserSession& session) {
  Value evaluate(Object{{"expression", Value(kPageText)}, {"returnByValue", Value(true)}});
  const Value answer = co_await send_command(session, "Runtime.evaluate", std::move(evaluate));
  const Value* result = member(answer, "result");
  co_return (result != nullptr ? text_member(*result, "value") : std::nullopt).value_or("");
}

asio::awaitable<DownloadedFile> take_download(BrowserSession& session, const act::Download& step,
                                              const DownloadExpectation& expectation) {
  co_await click_element(session, step.click, limits_of(session).element_wait());
  const BrowserLimits::Duration limit = limits_of(session).download_start();
  // The time limit starts once the click has been made, so a slow search for the element does not
  // use up the time allowed for the download.
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    std::optional<std::variant<DownloadedFile, std::string>> next;
    {
      // The lock lives just for this block: pumping events in poll_until needs the state, so it
      // must not be held across the wait. Taking the entry off the queue also means that a file
      // failing its check is not met again.
      SessionStateLock state = lock_session_state(session);
      if (!state->received_downloads.empty()) {
        next = std::move(state->received_downloads.front());
        state->received_downloads.pop_front();
      }
    }
    if (next) {
      // The queue holds either a file or the text of a refusal; a refusal ends the step at once
      // instead of waiting for the deadline.
      if (std::string* refused = std::get_if<std::string>(&*next)) {
        throw BrowserError(BrowserErrorKind::Download, *refused);
      }
      co_return check_download(std::move(std::get<DownloadedFile>(*next)), expectation);
    }
    if (!co_await poll_until(session, deadline)) break;
  }
  throw BrowserError(
      BrowserErrorKind::Timeout,
      fmt::format("no download started within {} s of the click", decimal_seconds(limit)));
}

// The order matters: drop old downloads, arm the host, click, take the file, disarm.
asio::awaitable<ActionOutput> download(BrowserSession& session, const act::Download& step) {
  // A file left by an earlier step would otherwise be taken as the answer to this click.
  lock_session_state(session)->received_downloads.clear();
  DownloadExpectation expectation;
  expectation.expect_mime = step.expect_mime;
  expectation.max_bytes = step.max_bytes;
  std::optional<DownloadedFile> file;
  std::optional<BrowserError> failure;
  try {
    // Armed before the click, so the expectation is in place when the first bytes arrive.
    // host_call_void makes a failure to arm a BrowserError, which the handler below keeps for
    // later.
    co_await host_call_void(session.host().arm_download(expectation));
    file = co_await take_download(session, step, expectation);
  } catch (const BrowserError& error) {
    failure = error;
  }
  std::optional<BrowserError> disarm_failure;
  try {
    // Runs after success and after a kept failure, so the expectation does not stay armed for
    // later steps. It stands outside the handler because C++ allows no co_await inside a catch
    // block.
    co_await session.host().arm_download(std::nullopt);
  } catch (const std::exception& error) {
    disarm_failure = engine_error(error);
  }
  // The step's own failure wins over a failure to disarm. Past both checks the file is set, so it
  // can be dereferenced.
  if (failure) throw *failure;
  if (disarm_failure) throw *disarm_failure;
  out::Downloaded downloaded{std::move(*file)};
  co_return downloaded;
}

// The element's picture at twice its CSS size, in standard Base64.
asio::awaitable<std::string> capture_element(BrowserSession& session, uint64_t node) {
  try {
    co_await session.host().cdp("DOM.scrollIntoViewIfNeeded", node_params(node));
  } catch (const std::exception&) {
    // The quads below tell where it is.
  }
  const Value quads = co_await session.host().cdp("DOM.getContentQuads", node_params(node));
  const Value* list = member(quads, "quads");
  const json::Array* first = list != nullptr && list->is_array() && !list->as_array()->empty()
                                 ? (*list->as_array())[0].as_array()
                                 : nullptr;
  // A quad is four corners as x, y pairs, eight numbers in all. An element that is not drawn has
  // none. Only the first quad is used, so text broken over lines shows its first box.
  if (first == nullptr || first->size() != 8 ||
      !std::all_of(first->begin(), first->end(), [](const Value& v) { return v.is_number(); })) {
    throw EngineError("the element has no box");
  }
  double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  for (size_t i = 0; i < 4; ++i) {
    const double x = (*first)[2 * i].as_f64().value_or(0);
    const double y = (*first)[2 * i + 1].as_f64().value_or(0);
    // The first corner seeds the bounds; starting from zero would stretch a box at x 10 to 110
    // back to the left edge.
    min_x = i == 0 ? x : std::min(min_x, x);
    max_x = i == 0 ? x : std::max(max_x, x);
    min_y = i == 0 ? y : std::min(min_y, y);
    max_y = i == 0 ? y : std::max(max_y, y);
  }
  const Value metrics = co_await session.host().cdp("Page.getLayoutMetrics", Value::object());
  double page_x = 0, page_y = 0;
  // Quads count from the viewport and the clip from the page, so the scroll offset is added. A
  // quad from (10, 20) to (110, 60) with pageY 300 gives a clip at x 10, y 320, 100 by 40, drawn
  // as 200 by 80 pixels.
  if (const Value* viewport = member(metrics, "cssVisualViewport")) {
    const Value* x = member(*viewport, "pageX");
    const Value* y = member(*viewport, "pageY");
    if (x != nullptr && x->is_number()) page_x = x->as_f64().value_or(0);
    if (y != nullptr && y->is_number()) page_y = y->as_f64().value_or(0);
  }
  // At least one pixel each way, since a flat element would give an empty clip.
  Value clip(Object{{"height", Value(std::max(max_y - min_y, 1.0))},
                    {"scale", Value(2)},
                    {"width", Value(std::max(max_x - min_x, 1.0))},
                    {"x", Value(min_x + page_x)},
                    {"y", Value(min_y + page_y)}});
  Value params(Object{{"clip", std::move(clip)}, {"format", Value("png")}});
  const Value shot = co_await session.host().cdp("Page.captureScreenshot", std::move(params));
  const std::optional<std::string> data = text_member(shot, "data");
  if (!data) throw EngineError("the capture came back empty");
  crypto::base64_decode(*data);  // a text that does not decode is no picture
  co_return *data;
}

asio::awaitable<ActionOutput> ask_person(BrowserSession& session, const act::AskPerson& step) {
  const BrowserLimits& limits = limits_of(session);
  // Both elements are found before the panel opens, so a missing field fails the step without
  // troubling the person.
  const uint64_t image = co_await resolve_locator(session, step.image, limits.element_wait());
  const uint64_t fill = co_await resolve_locator(session, step.fill, limits.element_wait());
  std::optional<std::string> picture;
  try {
    picture = co_await capture_element(session, image);
  } catch (const std::exception& error) {
    // The picture is optional: a failed capture is logged and the panel opens without one.
    log_warning(fmt::format("could not capture the element to show: {}", chain_text(error)));
  }
  AskPanelRequest panel{step.prompt, picture};
  const AskReply reply = co_await host_call(session.host().ask(std::move(panel)));
  if (reply.choice == AskChoice::Exit) throw cancelled();
  const std::string answer = trimmed(reply.value);
  if (answer.empty()) throw engine("nothing was typed in answer");
  co_await fill_element(session, fill, answer);
  co_return out::Done{};
}

// Shows the panel again after each Fill, until the person chooses Done or Exit or the browser
// closes. The same request is reused, so its filled and error members carry the last attempt's
// outcome into the next panel.
asio::awaitable<ActionOutput> hand_off(BrowserSession& session, const act::HandOff& step) {
  HandOffPanelRequest request;
  request.prompt = step.prompt;
  for (const HandOffField& field : step.fields)
    request.fields.push_back({field.label, field.value});
  for (;;) {
    const HandOffChoice choice = co_await host_call(session.host().hand_off(request));
    // The old error has been shown by now; without this it would appear again after a later Fill
    // that succeeds.
    request.error.reset();
    if (choice == HandOffChoice::Exit) throw cancelled();
    if (choice == HandOffChoice::Done) co_return out::Done{};
    std::optional<std::string> error_text;
    for (const HandOffField& field : step.fields) {
      std::optional<BrowserError> failure;
      try {
        const uint64_t node =
            co_await resolve_locator(session, field.target, limits_of(session).hand_off_field());
        co_await fill_element(session, node, field.value);
      } catch (const BrowserError& error) {
        failure = error;
      }
      if (!failure) continue;
      error_text = fmt::format(
          "Couldn't fill {}: {}. Go back to the form, then press Fill again.", field.label,
          failure->kind() == BrowserErrorKind::NotFound ? std::string("it isn't on this page")
                                                        : failure->message());
      // Later fields are not tried after the first failure. With fields A, B and C and B missing,
      // A is filled, the error names B, and the next Fill starts again from A.
      break;
    }
    if (error_text) {
      // On a closed browser another Fill could not succeed, so the step ends instead of asking
      // again.
      if (std::optional<std::string> reason = closed_reason(session)) {
        throw engine(fmt::format("the browser closed: {}", *reason));
      }
      request.error = std::move(error_text);
      request.filled = false;
    } else {
      request.filled = true;
    }
  }
}

// A size outside 1 to `most` is replaced, not cut down: with a limit of 4000 a width of 4000 is
// kept, while 5000 becomes 1280. Missing and non-numeric sizes get the same fallback.
double dimension(const Value* size, std::string_view key, double most, double otherwise) {
  const Value* value = size != nullptr ? member(*size, key) : nullptr;
  if (value == nullptr || !value->is_number()) return otherwise;
  const double number = value->as_f64().value_or(0);
  return number >= 1 && number <= most ? number : otherwise;
}

// Captures from the page's top left corner at its full content size, including what lies outside
// the viewport, and returns the decoded PNG bytes.
asio::awaitable<std::vector<uint8_t>> capture_page(BrowserSession& session) {
  const Value metrics = co_await send_command(session, "Page.getLayoutMetrics", Value::object());
  const Value* size = member(metrics, "cssContentSize");
  const double width = dimension(size, "width", 4000, 1280);
  const double height = dimension(size, "height", 16000, 900);
  Value clip(Object{{"height", Value(height)},
                    {"scale", Value(1)},
                    {"width", Value(width)},
                    {"x", Value(0)},
                    {"y", Value(0)}});
  Value params(Object{
      {"captureBeyondViewport", Value(true)}, {"clip", std::move(clip)}, {"format", Value("png")}});
  const Value shot = co_await send_command(session, "Page.captureScreenshot", std::move(params));
  const std::optional<std::string> data = text_member(shot, "data");
  if (!data) throw engine("the page capture came back empty");
  std::optional<BrowserError> failure;
  try {
    co_return crypto::base64_decode(*data);
  } catch (const std::exception& error) {
    failure = engine_error(error);
  }
  throw *failure;
}

asio::awaitable<ActionOutput> review(BrowserSession& session, const act::Review& step) {
  ReviewPanelRequest panel{step.title, step.subtitle, step.require_note};
  const ReviewReply reply = co_await host_call(session.host().review(std::move(panel)));
  // Events that came while the panel was open are taken in first, so that the reset below clears
  // their load failure and dialog too. Otherwise they would be held against this step or the next.
  co_await pump_page_events(session, Clock::duration::zero());
  {
    SessionStateLock state = lock_session_state(session);
    state->load_failure.reset();
    state->dialog.reset();
  }
  std::string note = trimmed(reply.note);
  if (reply.choice == ReviewChoice::Exit) throw cancelled();
  // Checked before the note, so Skip needs no note even when the step requires one; it also
  // returns without a capture.
  if (reply.choice == ReviewChoice::Skip) {
    out::Reviewed skipped{std::move(note), std::nullopt, true};
    co_return skipped;
  }
  if (step.require_note && note.empty()) throw engine("Accept on this result needs a note");
  out::Reviewed accepted{std::move(note), std::nullopt, false};
  // The page is captured after the decision, so the picture shows what the person left on it. A
  // failed capture fails the step although the result was accepted.
  accepted.capture = co_await capture_page(session);
  co_return accepted;
}

asio::awaitable<ActionOutput> run_action(BrowserSession& session, const BrowserAction& action) {
  const BrowserLimits& limits = limits_of(session);
  if (const auto* open = std::get_if<act::Open>(&action))
    co_return co_await navigate(session, open->url);
  if (const auto* go = std::get_if<act::Goto>(&action))
    co_return co_await navigate(session, go->url);
  if (const auto* click = std::get_if<act::Click>(&action)) {
    co_await click_element(session, click->target, limits.element_wait());
    co_await settle_after_input(session);
    co_return out::Done{};
  }
  if (const auto* fill = std::get_if<act::Fill>(&action)) {
    const uint64_t node = co_await resolve_locator(session, fill->target, limits.element_wait());
    co_await fill_element(session, node, fill->value);
    co_await settle_after_input(session);
    co_return out::Done{};
  }
  if (const auto* select = std::get_if<act::Select>(&action)) {
    co_await select_option(session, *select);
    co_return out::Done{};
  }
  if (const auto* press = std::get_if<act::Press>(&action)) {
    // A key press names no element; it goes to whatever has the focus in the page.
    co_await send_key_press(session, key_press_params(press->key));
    co_await settle_after_input(session);
    co_return out::Done{};
  }
  if (const auto* wait = std::get_if<act::WaitFor>(&action)) {
    // Caps the wait at 9,223,372,036,854 ms, the most whose count in nanoseconds still fits a
    // signed 64-bit number.
    const auto limit = std::chrono::milliseconds(
        static_cast<int64_t>(std::min<uint64_t>(wait->timeout_ms, INT64_MAX / 1000000)));
    // Waiting is just finding: the node is dropped, and not finding it within the limit fails the
    // step.
    co_await resolve_locator(session, wait->target, limit);
    co_return out::Done{};
  }
  if (const auto* text = std::get_if<act::Text>(&action)) {
    std::string read = co_await read_text(session, *text);
    co_return out::ReadText{std::move(read)};
  }
  if (const auto* step = std::get_if<act::Download>(&action))
    co_return co_await download(session, *step);
  if (std::holds_alternative<act::PageText>(action)) {
    std::string read = co_await page_text(session);
    co_return out::ReadText{std::move(read)};
  }
  if (const auto* ask = std::get_if<act::AskPerson>(&action))
    co_return co_await ask_person(session, *ask);
  if (const auto* off = std::get_if<act::HandOff>(&action))
    co_return co_await hand_off(session, *off);
  // The last type is taken without a test. A new action type without a branch above would make
  // std::get throw, and run_browser_action would report it as an engine error.
  co_return co_await review(session, std::get<act::Review>(action));
}

}  // namespace

// The boundary for failures: callers can rely on catching BrowserError, because other standard
// exceptions are converted here.
asio::awaitable<ActionOutput> run_browser_action(BrowserSession& session,
                                                 const BrowserAction& action) {
  std::optional<BrowserError> failure;
  try {
    co_return co_await run_action(session, action);
  } catch (const BrowserError&) {
    throw;
  } catch (const std::exception& error) {
    failure = engine_error(error);
  }
  throw *failure;
}

// Returns nothing on success and the message on failure; the step's output is dropped.
asio::awaitable<std::optional<std::string>> perform_browser_action(BrowserSession& session,
                                                                   const BrowserAction& action) {
  std::optional<std::string> failure;
  try {
    co_await run_browser_action(session, action);
  } catch (const BrowserError& error) {
    failure = error.message();
  }
  // Runs after success and failure alike, so a failure that the step set off in the page is seen
  // now and not by the next step.
  co_await pump_page_events(session, Clock::duration::zero());
  // The step's own failure comes before a standing one, so the caller gets the more direct cause.
  if (failure) co_return failure;
  if (std::optional<BrowserError> standing = standing_failure(session))
    co_return standing->message();
  co_return std::nullopt;
}

}  // namespace norva::browser
