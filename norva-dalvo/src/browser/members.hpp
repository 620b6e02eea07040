// What a Dalvo script calls to drive a browser. A run gets one browser session, steered through
// thirteen functions: `open`, `goto`, `click`, `fill`, `select`, `press`, `wait_for`, `text`,
// `page_text`, `ask_person`, `hand_off`, `review` and `download`. Scripts find them under the
// global `browser` and under `norva.connectors.browser`.
//
// Each member checks its arguments, builds one browser action and hands it, with its optional
// step label and the script line of the call, to the run guard (guard.hpp), which runs it on the
// run's browser session; the member turns the step's outcome into the script's value. Every
// failure is one message raised into the script.
//
// The member table is built once per process (tree.hpp) and shared by every evaluation. The members
// run on the thread that evaluates the script, with the run state bound (run_state.hpp).
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "norva-browser/src/records.hpp"
#include "norva-dalvo/src/tree.hpp"
#include "norva-starlark/src/interpreter.hpp"

namespace norva::dalvo {

// Builds the thirteen members, in the order above, each named by its own name (the table of
// `norva.connectors.browser`, tree.hpp).
MemberTable browser_member_table();

// The namespace `name` holding the thirteen members of the shared table, on `heap`.
starlark::Value browser_namespace(starlark::Heap& heap, std::string name = "browser");

// Reads an element argument: a tuple or list (role, name) or (role, name, nth), or a dict with
// "role", "name" and an optional integer "nth" (an "nth" of another type is ignored). Fails
// with the element messages ("expected an element as (role, name) or (role, name, nth)", ...),
// then with the role and nth checks of locator().
browser::Locator element_locator(const starlark::Value& element);

// The locator of a trimmed, non-empty role ("an element needs a role, e.g. \"button\" or
// \"link\""), the name unchanged and an nth of 0 or more ("nth must be 0 or more, got {}").
browser::Locator locator(std::string_view role, std::string_view name,
                         std::optional<int64_t> nth = std::nullopt);

// The script value of a step's outcome for the member that ran it: None for Done, the text for
// Text, the review and download dicts (their keys in byte order); any other outcome fails with
// "unexpected browser result {}".
starlark::Value outcome_value(starlark::Thread& thread, std::string_view member,
                              const browser::BrowserOutcome& outcome);

}  // namespace norva::dalvo
