// The host's browser pages (browser::PageHost): the notebook is checked against the
// conversation's scope, then the page is opened by the opener installed into the kit
// (browser_pages.hpp); without one the page fails with HostError NotBuilt.
#include "norva-browser/src/page_host.hpp"
#include "norva-chat-host/src/browser_pages.hpp"
#include "norva-chat-host/src/host_errors.hpp"
#include "norva-chat-host/src/host_internal.hpp"
#include "norva-chat-host/src/host_parts.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::chat_host {

namespace {

class KitPageHost final : public browser::PageHost, HostPart {
 public:
  using HostPart::HostPart;

  std::unique_ptr<browser::BrowserPage> host_browser_page(browser::BrowserPageRequest request,
                                                          std::stop_token stop) override;
};

// The kit's page opener, when one is installed.
struct PageOpenerSlot {
  Mutex mutex;
  BrowserPageOpener opener GUARDED_BY(mutex);
};

}  // namespace

std::unique_ptr<browser::BrowserPage> KitPageHost::host_browser_page(
    browser::BrowserPageRequest request, std::stop_token stop) {
  chat::check_notebook_scope(scope_.get(), request.notebook);
  BrowserPageOpener opener;
  {
    PageOpenerSlot& slot = kit_->slot<PageOpenerSlot>();
    const MutexLock lock(slot.mutex);
    opener = slot.opener;
  }
  if (!opener) not_built("the browser sessions service");
  return opener(kit_, meter_, scope_, hold_, std::move(request), std::move(stop));
}

void install_browser_page_opener(const sdk::NorvaKit& kit, BrowserPageOpener opener) {
  PageOpenerSlot& slot = kit.slot<PageOpenerSlot>();
  const MutexLock lock(slot.mutex);
  slot.opener = std::move(opener);
}

void serve_browser_pages(KitChatHost& host) {
  host.provide<browser::PageHost>(std::make_shared<KitPageHost>(host));
}

}  // namespace norva::chat_host
