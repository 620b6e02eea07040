// The browser pages of recipe runs for the kits the addon opens: installed into a kit, the
// host's browser page opens a session on the kit's browser engine under the request's domains
// and hands back the run's RecipeBrowserRun.
#pragma once

#include <memory>
#include <stop_token>

#include "norva-browser-sessions/src/runs/browser_run.hpp"
#include "norva-browser/src/page_host.hpp"
#include "norva-chat/src/context/chat_host.hpp"

namespace norva::sdk {
class NorvaKit;
}
namespace norva::notebooks {
class NotebookCallHold;
}

namespace norva::browser_sessions {

// Installs the opener into `kit`'s host (chat_host::install_browser_page_opener).
void install_browser_page_opener(const sdk::NorvaKit& kit);

// The opening itself: the kit's engine ("no browser engine is available in this app"), a new
// version-4 session id, the policy of the domains, the engine's page for a replay, the
// session opened on it (any failure after the page opened closes it), and the run. Its host
// calls go through `host` and the kit's notebook files, through `hold` when the run is part of
// one call that holds them (null: each operation opens its notebook).
std::unique_ptr<RecipeBrowserRun> open_recipe_browser_run(
    const std::shared_ptr<sdk::NorvaKit>& kit, std::shared_ptr<chat::ChatHost> host,
    std::shared_ptr<notebooks::NotebookCallHold> hold, browser::BrowserPageRequest request);

// The run host over a kit's host object and notebook files (through `hold` when not null).
std::shared_ptr<RunHost> kit_run_host(std::shared_ptr<sdk::NorvaKit> kit,
                                      std::shared_ptr<chat::ChatHost> host,
                                      std::shared_ptr<notebooks::NotebookCallHold> hold);

}  // namespace norva::browser_sessions
