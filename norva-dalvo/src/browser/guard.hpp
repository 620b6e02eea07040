// The browser run guard: the one road from a browser member (members.hpp) to the run's browser
// session. It counts the run's steps, names each step with a label unique in the run, opens the
// session with the first step (which must be `browser.open`), runs each step on it and keeps the
// person's Exit apart from failures.
//
// The guard reads and changes the browser part of the run state bound to the evaluating thread
// (run_state.hpp); it runs on that thread only and blocks it while the host opens the session and
// while the session runs a step. Failures are raised as DalvoError Run (error.hpp): its own
// messages, the host's error unchanged for a failed open, recipe::RecipeRunExit (the bare Exit
// text) when the person chose Exit, and "browser step {label} failed" with the step's error as its
// cause.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "norva-browser/src/records.hpp"

namespace norva::dalvo {

struct DalvoRunState;

// The no-hosts refusal of an open in a recipe that declares no browser hosts.
inline constexpr std::string_view kNoBrowserHosts =
    "this recipe declares no browser hosts; declare the hosts it may visit, e.g. CONNECTORS = "
    "{\"browser\": {\"domains\": [\"portal.example.com\"]}} (or DOMAINS = [...])";

// The label of step `index`: "b{index}" when `label` is absent or blank, otherwise the label
// without white space at its ends, which must hold only ASCII letters, digits, "-" and "_"
// ("label {} must be letters, digits, '-' and '_'").
std::string browser_step_label(std::optional<std::string_view> label, uint32_t index);

// `label`, or the first of "{label}-2", "{label}-3", ... that `used` does not hold; the chosen
// label is added to `used`.
std::string claim_step_label(std::set<std::string, std::less<>>& used, const std::string& label);

// Runs one step of `state`'s run: counts it, labels it, opens the session for an `open` (after
// the browser capability check and the hosts check), runs it and hands back its outcome.
browser::BrowserOutcome run_browser_step(DalvoRunState& state, browser::BrowserAction action,
                                         std::optional<std::string_view> label,
                                         std::optional<uint32_t> line);

// run_browser_step on the run state bound to this thread.
browser::BrowserOutcome browser_run_guard(browser::BrowserAction action,
                                          std::optional<std::string_view> label,
                                          std::optional<uint32_t> line);

// The end of an evaluation: when the run holds a session, takes it out, calls finish_run with
// `failed`, ignores what that answers and drops the session. Never fails.
void finish_browser_session(DalvoRunState& state, bool failed) noexcept;

}  // namespace norva::dalvo
