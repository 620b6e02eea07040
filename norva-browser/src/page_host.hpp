// The host interface of browser pages for recipe runs, with the records it exchanges: the page
// that a run's browser steps drive (the steps' own records are in records.hpp). The kit's host
// object serves it (norva-chat-host/src/host_browser.cpp); reach it with
// `host.service<PageHost>()`. The browser subsystem that opens real pages grows in this
// component.
//
// Calls and errors follow the chat host interface (norva-chat/src/context/chat_host.hpp). The
// first thing checked is the scope: a notebook the conversation cannot see gets no page.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-browser/src/records.hpp"

namespace norva::browser {

struct BrowserPageRequest {
  std::string notebook;  // the notebook whose artifacts the run reads and writes
  std::vector<std::string> domains;
  std::array<std::string, 3> context;  // carried unchanged into the page
  std::optional<std::string> run_id;
};

// A page opened for the steps of one run; owned by the caller, closed when dropped. It serves
// every step of the run, one at a time, from the thread that owns it.
class BrowserPage {
 public:
  virtual ~BrowserPage() = default;

  // Runs one step in the page and records it in the run's step log. A step whose person chose
  // Exit in a panel fails with an error whose text holds kPersonChoseExit.
  virtual BrowserOutcome run_step(BrowserStep step, std::stop_token stop) = 0;
  // Ends the run's session and writes its log; `failed` when the run ended with an error.
  virtual void finish_run(bool failed, std::stop_token stop) = 0;
};

class PageHost {
 public:
  static constexpr std::string_view kServiceName = "Browser pages";

  virtual ~PageHost() = default;

  virtual std::unique_ptr<BrowserPage> host_browser_page(BrowserPageRequest request,
                                                         std::stop_token stop) = 0;
};

}  // namespace norva::browser
