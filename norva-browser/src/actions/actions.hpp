// The browser actions: one step of a recipe or a recording run on an open browser session,
// with what it produced or why it failed. Navigation goes through the session's URL policy
// before any command; the element work is locate.hpp; the panels, download arming and every
// DevTools command go through the session's host.
//
// Threads: coroutines of the engine's run time; the callers run one action per session at a
// time.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "norva-browser/src/records.hpp"
#include "norva-browser/src/session/session.hpp"

namespace norva::browser {

namespace action_output {
struct Done {};
struct ReadText {
  std::string text;
};
struct Reviewed {
  std::string note;                             // trimmed
  std::optional<std::vector<uint8_t>> capture;  // PNG of the whole page; none when skipped
  bool skipped = false;
};
struct Downloaded {
  DownloadedFile file;  // as check_download accepted it
};
}  // namespace action_output

using ActionOutput = std::variant<action_output::Done, action_output::ReadText,
                                  action_output::Reviewed, action_output::Downloaded>;

// Runs the action; throws BrowserError.
asio::awaitable<ActionOutput> run_browser_action(BrowserSession& session,
                                                 const BrowserAction& action);

// Runs the action, then handles what is already queued: the action's failure message, else the
// session's standing failure, else nothing. The output is dropped.
asio::awaitable<std::optional<std::string>> perform_browser_action(BrowserSession& session,
                                                                   const BrowserAction& action);

}  // namespace norva::browser
