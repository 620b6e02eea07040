// The browser engine a kit installs while a browser host is registered: a small object over the
// kit's bridge whose one operation opens a page (a host session behind its own local proxy).
//
// Threads: open() is a coroutine of the engine's run time; the object is immutable.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "norva-browser/src/bridge/bridge.hpp"
#include "norva-browser/src/bridge/host_session.hpp"
#include "norva-browser/src/proxy/proxy.hpp"

namespace norva::browser {

class BrowserEngine {
 public:
  explicit BrowserEngine(std::shared_ptr<BrowserBridge> bridge) noexcept
      : bridge_(std::move(bridge)) {}

  const std::shared_ptr<BrowserBridge>& bridge() const noexcept { return bridge_; }

  // Opens a page for `session_id` under `policy` (start_browser_proxy).
  asio::awaitable<std::shared_ptr<HostSession>> open(std::string session_id,
                                                     std::shared_ptr<const UrlPolicy> policy,
                                                     SessionPurpose purpose) const {
    return start_browser_proxy(bridge_, std::move(session_id), std::move(policy), purpose);
  }

 private:
  std::shared_ptr<BrowserBridge> bridge_;
};

}  // namespace norva::browser
