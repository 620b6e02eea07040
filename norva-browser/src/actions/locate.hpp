// Finding elements and typing into them on a browser session: finding the element a locator names
// in the page's accessibility tree, clicking it where a person would (after a hit test shows the
// click lands on it), pressing named keys, filling fields, and the load waits an input sets off.
//
// Every step is a DevTools command through the session's host; every wait pumps the session's
// page events in steps of at most 250 ms and ends early on the session's standing failure.
// Failures are thrown as BrowserError (a failed command as kind engine, its text with causes);
// names and roles in their messages are quoted as json::debug_quoted writes them.
//
// Threads: coroutines of the engine's run time; one action at a time per session.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "norva-browser/src/records.hpp"
#include "norva-browser/src/session/session.hpp"

namespace norva::browser {

// {"backendNodeId": node}, and an object of one member: parameters built outside the
// expressions that wait (brace-built temporaries there trip GCC 12's coroutines).
json::Value node_params(uint64_t node);
json::Value one_member(std::string_view key, json::Value value);

// Sends one DevTools command; a failure is thrown as engine_error.
asio::awaitable<json::Value> send_command(BrowserSession& session, std::string method,
                                          json::Value params);

// The accessibility node the locator names, fetching the whole tree on every pass until the
// limit. Two or more matches without `nth` fail at once (ambiguous).
asio::awaitable<json::Value> find_ax_matches(BrowserSession& session, const Locator& locator,
                                             BrowserLimits::Duration limit, bool prefix);
// The backend DOM node of the element the locator names (names compared exactly).
asio::awaitable<uint64_t> resolve_locator(BrowserSession& session, const Locator& locator,
                                          BrowserLimits::Duration limit);
// Whether the node at (x, y) is the target or lies inside it; a failed location is a miss.
asio::awaitable<bool> hit_test(BrowserSession& session, uint64_t target, double x, double y);
// Locates, scrolls into view, checks the click point and sends the three mouse events,
// retrying an invisible or covered element until the limit.
asio::awaitable<void> click_element(BrowserSession& session, const Locator& locator,
                                    BrowserLimits::Duration limit);
// The keyDown parameters of "Enter", "Tab" or "Escape"; BrowserError "unsupported key {}".
json::Value key_press_params(std::string_view key);
// keyDown with the parameters, then keyUp without text, unmodifiedText and commands.
asio::awaitable<void> send_key_press(BrowserSession& session, json::Value params);
// Focus, select all, delete, then the text (none when empty).
asio::awaitable<void> fill_element(BrowserSession& session, uint64_t node, std::string_view text);
// Until more main-frame loads stopped than `stops_before` and none is in progress.
asio::awaitable<void> wait_for_page_load(BrowserSession& session, uint64_t stops_before);
// Watches for a navigation that an input set off and, if one starts, waits for its load.
asio::awaitable<void> settle_after_input(BrowserSession& session);

// Pumps page events for at most `wait`, then throws the session's standing failure if any.
asio::awaitable<void> pump_and_check(BrowserSession& session,
                                     std::chrono::steady_clock::duration wait);
void throw_standing_failure(BrowserSession& session);
// One poll of a wait: throws the standing failure, then, before `deadline`, pumps page events
// until the next poll (at most 250 ms) and answers true; at the deadline answers false.
asio::awaitable<bool> poll_until(BrowserSession& session,
                                 std::chrono::steady_clock::time_point deadline);

}  // namespace norva::browser
