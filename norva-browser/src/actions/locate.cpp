/*
 * Finds elements by role and name in the page's accessibility tree and drives them with DevTools
 * input commands. A click goes from locator to accessibility node to DOM node, then to the centre
 * of a visible quad, which a hit test must confirm before mouse events are sent. Waiting loops
 * alternate a look at the page with a short pump of page events, because the load counters and the
 * standing failure they read live in session state. Commands whose failure matters go through
 * send_command, which gives callers one error type; the few optional ones call the host directly
 * and swallow errors.
 */
#include "norva-browser/src/actions/locate.hpp"

#include <fmt/format.h>

#include <cmath>

#include "norva-browser/src/ax/queries.hpp"
#include "norva-browser/src/log.hpp"
#include "norva-json/src/text.hpp"

namespace norva::browser {

namespace {

using Clock = std::chrono::steady_clock;
using Value = json::Value;
using Object = json::Value::Object;

// Longest single pump between two looks at the page, and the least time a click attempt gives its
// element lookup.
constexpr auto kPoll = std::chrono::milliseconds(250);

const BrowserLimits& limits_of(BrowserSession& session) {
  return session.policy().network().limits;
}

// Null when the value is not an object, so answers of an unexpected shape can be probed without a
// separate check.
const Value* member(const Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

// Takes the result of member() directly: a missing or non-numeric field counts as 0, which for the
// layout offsets means an unscrolled page.
double number_or_zero(const Value* value) {
  if (value == nullptr || !value->is_number()) return 0;
  return value->as_f64().value_or(0);
}

BrowserError not_found(std::string text) {
  return BrowserError(BrowserErrorKind::NotFound, std::move(text));
}

// Eight numbers, as a quad of four corners.
std::optional<std::array<double, 8>> quad_from_json(const Value& value) {
  // The numbers are x, y pairs, corner after corner. A list of another length, or one holding a
  // non-number, gives nothing, and click_once moves on to the next quad.
  const json::Array* items = value.as_array();
  if (items == nullptr || items->size() != 8) return std::nullopt;
  std::array<double, 8> quad{};
  for (size_t i = 0; i < 8; ++i) {
    const Value& item = (*items)[i];
    if (!item.is_number()) return std::nullopt;
    quad[i] = item.as_f64().value_or(0);
  }
  return quad;
}

// Shoelace formula over the corners in order; the absolute value makes the winding direction
// irrelevant. For (0,0), (10,0), (10,5), (0,5) the terms are 0, 50, 50 and 0, so the area is 100 /
// 2 = 50.
double quad_area(const std::array<double, 8>& q) {
  double sum = 0;
  for (size_t i = 0; i < 4; ++i) {
    const size_t j = (i + 1) % 4;
    sum += q[2 * i] * q[2 * j + 1] - q[2 * j] * q[2 * i + 1];
  }
  return std::fabs(sum) / 2;
}

// A press and its release both need the button and a click count of 1 to make a single click; a
// plain move carries neither.
Value mouse_event(const char* type, double x, double y, bool button) {
  Object params{{"type", Value(type)}, {"x", Value(x)}, {"y", Value(y)}};
  if (button) {
    params.insert_or_assign("button", Value("left"));
    params.insert_or_assign("clickCount", Value(1));
  }
  return Value(std::move(params));
}

// One attempt of a click: nothing when it clicked, the failure the caller retries when the
// element was not visible or was covered. Every other failure is thrown.
asio::awaitable<std::optional<BrowserError>> click_once(BrowserSession& session,
                                                        const Locator& locator,
                                                        Clock::time_point deadline) {
  // The time left in whole milliseconds, rounded up: the first look of a 15 s click waits, and
  // reports that it waited, 15 s rather than the 14.999 s a cut-off remainder would give.
  const auto left = std::max<Clock::duration>(deadline - Clock::now(), kPoll);
  // The floor of kPoll above means that an attempt starting close to the deadline still gets a 250
  // ms lookup instead of a zero or negative limit. A lookup that fails throws, so it ends the
  // click rather than being retried.
  const uint64_t node =
      co_await resolve_locator(session, locator, std::chrono::ceil<BrowserLimits::Duration>(left));
  try {
    co_await session.host().cdp("DOM.scrollIntoViewIfNeeded", node_params(node));
  } catch (const std::exception&) {
    // The scroll's outcome does not matter: the quads tell where the element is.
  }
  // Asked for after the scroll, since scrolling moves the quads. An element can have several, for
  // example a link wrapped over two lines.
  const Value quads = co_await send_command(session, "DOM.getContentQuads", node_params(node));
  std::optional<std::array<double, 8>> quad;
  if (const Value* list = member(quads, "quads"); list != nullptr && list->is_array()) {
    for (const Value& item : *list->as_array()) {
      quad = quad_from_json(item);
      // The first quad larger than one square pixel wins; reset() below keeps a rejected last quad
      // from being taken as the result.
      if (quad && quad_area(*quad) > 1) break;
      quad.reset();
    }
  }
  // Returned rather than thrown: this is what tells click_element to try again.
  if (!quad) co_return not_found("the element is not visible");
  // The average of the four corners is the centre, also for a rotated quad. Corners (100,20),
  // (180,20), (180,50), (100,50) give (140, 35).
  const double x = ((*quad)[0] + (*quad)[2] + (*quad)[4] + (*quad)[6]) / 4;
  const double y = ((*quad)[1] + (*quad)[3] + (*quad)[5] + (*quad)[7]) / 4;

  double page_x = 0;
  double page_y = 0;
  try {
    const Value metrics = co_await session.host().cdp("Page.getLayoutMetrics", Value::object());
    if (const Value* viewport = member(metrics, "cssLayoutViewport")) {
      page_x = number_or_zero(member(*viewport, "pageX"));
      page_y = number_or_zero(member(*viewport, "pageY"));
    }
  } catch (const std::exception&) {
    // Without the layout offset the unmoved point is the one to try.
  }
  // The quads are relative to the viewport, so the scroll offset is added for the first test: with
  // pageY 600 the point (140, 35) is tested at (140, 635). If that misses and there is an offset,
  // the unmoved point is tested too, and either hit is enough. The mouse events below use the
  // unmoved point.
  bool hit = co_await hit_test(session, node, x + page_x, y + page_y);
  if (!hit && (page_x != 0 || page_y != 0)) hit = co_await hit_test(session, node, x, y);
  if (!hit) {
    co_return not_found(fmt::format("{} {} is covered by another element",
                                    json::debug_quoted(locator.role),
                                    json::debug_quoted(locator.name)));
  }
  // The move comes first so that the page sees the pointer arrive before the press. From here on a
  // failure is thrown, not returned, so a half-sent click is not repeated.
  co_await send_command(session, "Input.dispatchMouseEvent",
                        mouse_event("mouseMoved", x, y, false));
  co_await send_command(session, "Input.dispatchMouseEvent",
                        mouse_event("mousePressed", x, y, true));
  co_await send_command(session, "Input.dispatchMouseEvent",
                        mouse_event("mouseReleased", x, y, true));
  co_return std::nullopt;
}

}  // namespace

json::Value node_params(uint64_t node) { return one_member("backendNodeId", Value(node)); }

json::Value one_member(std::string_view key, json::Value value) {
  Object object;
  object.insert_or_assign(key, std::move(value));
  return Value(std::move(object));
}

void throw_standing_failure(BrowserSession& session) {
  if (std::optional<BrowserError> failure = standing_failure(session)) throw *failure;
}

// Pumps first, so a failure that the pumped events bring up is thrown by this call and not one
// round later.
asio::awaitable<void> pump_and_check(BrowserSession& session, Clock::duration wait) {
  co_await pump_page_events(session, wait);
  throw_standing_failure(session);
}

// The deadline is checked before the pump and not after it, so a true answer gives the caller one
// more look even if time has just run out. With a 600 ms limit and pumps that use their full time,
// the waits are 250, 250 and 100 ms, then a last look, then false.
asio::awaitable<bool> poll_until(BrowserSession& session, Clock::time_point deadline) {
  throw_standing_failure(session);
  const Clock::time_point now = Clock::now();
  if (now >= deadline) co_return false;
  co_await pump_page_events(session, std::min<Clock::duration>(kPoll, deadline - now));
  co_return true;
}

asio::awaitable<Value> send_command(BrowserSession& session, std::string method, Value params) {
  std::optional<BrowserError> failure;
  try {
    co_return co_await session.host().cdp(std::move(method), std::move(params));
  } catch (const BrowserError&) {
    // Passed on unchanged, so its kind is kept instead of being replaced by engine_error.
    throw;
  } catch (const std::exception& error) {
    failure = engine_error(error);
  }
  // Reached only through the second handler, which has set the failure; success has already
  // returned.
  throw *failure;
}

// Returns a copy of the node, because the matches point into a tree that lasts for one pass of the
// loop.
asio::awaitable<Value> find_ax_matches(BrowserSession& session, const Locator& locator,
                                       BrowserLimits::Duration limit, bool prefix) {
  const Clock::time_point deadline = Clock::now() + limit;
  size_t last_count = 0;
  for (;;) {
    const Value tree =
        co_await send_command(session, "Accessibility.getFullAXTree", Value::object());
    // A named empty array lets `nodes` be a reference in both cases, so the pointers in `matches`
    // lead into `tree` and not into a temporary copy.
    const json::Array no_nodes;
    const Value* nodes_value = member(tree, "nodes");
    const json::Array& nodes =
        nodes_value != nullptr && nodes_value->is_array() ? *nodes_value->as_array() : no_nodes;
    const std::vector<const Value*> matches =
        prefix ? find_ax_nodes_by_prefix(nodes, locator.role, locator.name)
               : find_ax_nodes_exact(nodes, locator.role, locator.name);
    last_count = matches.size();
    // nth counts from 0 in the order of the tree's node list. An index past the end is not an
    // error yet: the loop keeps polling, since the page may still add elements.
    if (locator.nth) {
      if (*locator.nth < matches.size()) co_return *matches[*locator.nth];
    } else if (matches.size() == 1) {
      co_return *matches.front();
    } else if (matches.size() >= 2) {
      throw BrowserError(
          BrowserErrorKind::Ambiguous,
          fmt::format("{} elements have role {} and name {}; add nth= to pick one", matches.size(),
                      json::debug_quoted(locator.role), json::debug_quoted(locator.name)));
    }
    if (!co_await poll_until(session, deadline)) break;
  }
  // Without nth, one match returns and several throw, so a count above 0 here means that nth
  // stayed out of range: nth=2 with 2 matches on the last pass ends here.
  if (last_count > 0 && locator.nth) {
    throw not_found(fmt::format(
        "only {} element(s) have role {} and name {}; nth={} is out of range", last_count,
        json::debug_quoted(locator.role), json::debug_quoted(locator.name), *locator.nth));
  }
  throw not_found(fmt::format("no element with role {} and name {} appeared within {} s",
                              json::debug_quoted(locator.role), json::debug_quoted(locator.name),
                              decimal_seconds(limit)));
}

asio::awaitable<uint64_t> resolve_locator(BrowserSession& session, const Locator& locator,
                                          BrowserLimits::Duration limit) {
  const Value node = co_await find_ax_matches(session, locator, limit, false);
  const std::optional<uint64_t> id = ax_backend_node_id(node);
  if (!id) {
    throw not_found(fmt::format("{} {} has no DOM node", json::debug_quoted(locator.role),
                                json::debug_quoted(locator.name)));
  }
  co_return *id;
}

// A hit on a descendant counts: if the target is button 12 holding span 15, a hit on 15 is true,
// while an overlay 40 outside the button is false. An ancestor of the target is a miss as well.
asio::awaitable<bool> hit_test(BrowserSession& session, uint64_t target, double x, double y) {
  // The location command takes whole-number coordinates.
  const auto rounded = [](double v) { return static_cast<long long>(std::round(v)); };
  std::optional<uint64_t> hit;
  try {
    Value params(Object{{"ignorePointerEventsNone", Value(true)},
                        {"x", Value(rounded(x))},
                        {"y", Value(rounded(y))}});
    const Value answer = co_await session.host().cdp("DOM.getNodeForLocation", std::move(params));
    if (const Value* id = member(answer, "backendNodeId")) hit = id->as_u64();
  } catch (const std::exception&) {
    // A point the browser cannot place counts as a miss.
  }
  if (!hit) co_return false;
  if (*hit == target) co_return true;
  // Depth -1 asks for the whole subtree and pierce for shadow roots and frame documents, which
  // dom_subtree_contains then searches. Unlike a failed location, a failure here is thrown.
  Value describe(
      Object{{"backendNodeId", Value(target)}, {"depth", Value(-1)}, {"pierce", Value(true)}});
  const Value described = co_await send_command(session, "DOM.describeNode", std::move(describe));
  const Value* node = member(described, "node");
  co_return node != nullptr&& dom_subtree_contains(*node, *hit);
}

// The deadline is checked after an attempt, so even a zero limit gives one try, and the last
// reason (not visible or covered) is the one reported.
asio::awaitable<void> click_element(BrowserSession& session, const Locator& locator,
                                    BrowserLimits::Duration limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    const std::optional<BrowserError> failure = co_await click_once(session, locator, deadline);
    if (!failure) co_return;
    if (Clock::now() >= deadline) throw *failure;
    log_debug(fmt::format("waiting to click: {}", failure->message()));
    co_await pump_and_check(session, kPoll);
  }
}

// Names are compared exactly, so "enter" is unsupported.
json::Value key_press_params(std::string_view key) {
  struct Named {
    std::string_view name;
    int code;
  };
  static constexpr Named kKeys[] = {{"Enter", 13}, {"Tab", 9}, {"Escape", 27}};
  for (const Named& named : kKeys) {
    if (named.name != key) continue;
    Object params{{"code", Value(named.name)},
                  {"key", Value(named.name)},
                  {"type", Value("keyDown")},
                  {"windowsVirtualKeyCode", Value(named.code)}};
    // The carriage return makes the key press produce a character, which is what submits a form or
    // breaks a line; Tab and Escape act without text.
    if (named.name == "Enter") {
      params.insert_or_assign("text", Value("\r"));
      params.insert_or_assign("unmodifiedText", Value("\r"));
    }
    return Value(std::move(params));
  }
  throw BrowserError(BrowserErrorKind::Engine,
                     fmt::format("unsupported key {}", json::debug_quoted(key)));
}

asio::awaitable<void> send_key_press(BrowserSession& session, json::Value params) {
  // Copied before the parameters are moved into the keyDown.
  Value up = params;
  co_await send_command(session, "Input.dispatchKeyEvent", std::move(params));
  if (json::Value::Object* fields = up.as_object()) {
    fields->insert_or_assign("type", Value("keyUp"));
    // Text and editing commands belong to the press; left in the keyUp they could be applied a
    // second time.
    fields->erase("text");
    fields->erase("unmodifiedText");
    fields->erase("commands");
  }
  co_await send_command(session, "Input.dispatchKeyEvent", std::move(up));
}

asio::awaitable<void> fill_element(BrowserSession& session, uint64_t node, std::string_view text) {
  // Copied into the coroutine's frame, so the later waits do not depend on the caller's buffer.
  const std::string owned(text);
  co_await send_command(session, "DOM.focus", node_params(node));
  // Select-all with Control, the shortcut of this platform, and the editing command itself, so
  // the delete that follows removes the whole old value.
  Value select_all(Object{{"code", Value("KeyA")},
                          {"commands", Value(std::vector<Value>{Value("selectAll")})},
                          {"key", Value("a")},
                          {"modifiers", Value(2)},
                          {"type", Value("keyDown")},
                          {"windowsVirtualKeyCode", Value(65)}});
  co_await send_key_press(session, std::move(select_all));
  Value remove(Object{{"code", Value("Delete")},
                      {"key", Value("Delete")},
                      {"type", Value("keyDown")},
                      {"windowsVirtualKeyCode", Value(46)}});
  co_await send_key_press(session, std::move(remove));
  if (!owned.empty()) {
    co_await send_command(session, "Input.insertText", one_member("text", Value(owned)));
  }
}

// The caller reads `stops_before` ahead of the action that loads the page, so a load that finishes
// before this call still counts. With 3 it returns once the count is 4 or more and nothing is
// loading; a follow-up load, such as a script redirect, keeps it waiting.
asio::awaitable<void> wait_for_page_load(BrowserSession& session, uint64_t stops_before) {
  const BrowserLimits::Duration limit = limits_of(session).page_load();
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    {
      // Scoped so that the lock is released before the coroutine suspends in poll_until.
      const SessionStateLock state = lock_session_state(session);
      if (state->loads_stopped > stops_before && !state->loading) co_return;
    }
    if (!co_await poll_until(session, deadline)) break;
  }
  throw BrowserError(
      BrowserErrorKind::Timeout,
      fmt::format("the page did not finish loading within {} s", decimal_seconds(limit)));
}

// Returning without a new load is a normal outcome, since many inputs do not navigate; the cost is
// then the full settle time.
asio::awaitable<void> settle_after_input(BrowserSession& session) {
  uint64_t started_before = 0;
  uint64_t stops_before = 0;
  {
    const SessionStateLock state = lock_session_state(session);
    // The start count reveals a new load and the stop count lets its end be recognised, even when
    // both happen within one pump. Loads counted before this point are not taken as set off by the
    // input.
    started_before = state->loads_started;
    stops_before = state->loads_stopped;
  }
  const Clock::time_point deadline = Clock::now() + limits_of(session).settle();
  for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
    co_await pump_and_check(session, std::min<Clock::duration>(kPoll, deadline - now));
    // The temporary lock ends with the condition, before the wait below, which has its own
    // page-load limit apart from the settle time.
    if (lock_session_state(session)->loads_started > started_before) {
      co_await wait_for_page_load(session, stops_before);
      co_return;
    }
  }
}

}  // namespace norva::browser
