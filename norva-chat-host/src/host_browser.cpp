// The host's browser pages (browser::PageHost). The browser sessions service is not part of this
// addon yet: a page for a notebook in the conversation's scope fails with HostError NotBuilt.
#include "norva-browser/src/page_host.hpp"
#include "norva-chat-host/src/host_internal.hpp"
#include "norva-chat-host/src/host_parts.hpp"

namespace norva::chat_host {

namespace {

class KitPageHost final : public browser::PageHost, HostPart {
 public:
  using HostPart::HostPart;

  std::unique_ptr<browser::BrowserPage> host_browser_page(browser::BrowserPageRequest request,
                                                          std::stop_token stop) override;
};

}  // namespace

std::unique_ptr<browser::BrowserPage> KitPageHost::host_browser_page(
    browser::BrowserPageRequest request, std::stop_token) {
  chat::check_notebook_scope(scope_.get(), request.notebook);
  not_built("the browser sessions service");
}

void serve_browser_pages(KitChatHost& host) {
  host.provide<browser::PageHost>(std::make_shared<KitPageHost>(host));
}

}  // namespace norva::chat_host
