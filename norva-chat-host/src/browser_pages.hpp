// The opener of the host's browser pages: the browser sessions service sits above the host and
// is installed per kit by whoever opens the kit (the addon does); a kit without it answers that
// the browser sessions service is not built into this addon yet.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>

#include "norva-browser/src/page_host.hpp"
#include "norva-chat/src/context/host_records.hpp"

namespace norva::sdk {
class NorvaKit;
}
namespace norva::inference {
class UsageMeter;
}
namespace norva::notebooks {
class NotebookCallHold;
}

namespace norva::chat_host {

// Opens one page for a request whose notebook the host has checked against its scope; the page
// belongs to the caller. `hold` is the host's notebook hold for its call (null: none), which the
// page's own notebook work goes through. Failures are thrown.
using BrowserPageOpener = std::function<std::unique_ptr<browser::BrowserPage>(
    const std::shared_ptr<sdk::NorvaKit>& kit, const std::shared_ptr<inference::UsageMeter>& meter,
    const std::shared_ptr<const chat::ConversationScope>& scope,
    const std::shared_ptr<notebooks::NotebookCallHold>& hold, browser::BrowserPageRequest request,
    std::stop_token stop)>;

// Sets the kit's opener; a later call replaces it.
void install_browser_page_opener(const sdk::NorvaKit& kit, BrowserPageOpener opener);

}  // namespace norva::chat_host
