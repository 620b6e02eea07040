// Test doubles of the host interfaces of browser pages that answer no operation: every one fails
// with HostError "{operation} is not scripted" (norva-chat/testing/unscripted_host.hpp). A test
// derives from one, scripts the operations it uses and provides it to its chat host
// (`host.provide<S>(...)`).
//
// Test code only, header only.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-browser/src/page_host.hpp"
#include "norva-chat/testing/unscripted_host.hpp"

namespace norva::browser::testing {

class UnscriptedPageHost : public PageHost {
 public:
  std::unique_ptr<BrowserPage> host_browser_page(BrowserPageRequest, std::stop_token) override {
    chat::testing::unscripted("host_browser_page");
  }
};

}  // namespace norva::browser::testing
