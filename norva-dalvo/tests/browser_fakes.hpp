// A host whose browser pages are fakes: every step a page runs is written to a shared log as
// "{label} {index} {line} {action JSON}" and answered by the test's `answer` function, or else
// with the outcome its action expects (empty text, an accepted review, an empty download, Done);
// every finish_run is logged as "finish {failed}".
#pragma once

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "norva-browser/src/page_host.hpp"
#include "norva-browser/src/records.hpp"
#include "norva-chat/testing/unscripted_host.hpp"

namespace norva::dalvo::testing {

struct BrowserLog {
  std::vector<std::string> lines;
  std::vector<browser::BrowserPageRequest> opened;
  // Answers a step; may throw the step's failure.
  std::function<browser::BrowserOutcome(const browser::BrowserStep&)> answer;
  // Called when a page opens (after the request is logged); may throw the open's failure.
  std::function<void()> on_open;
};

class FakeBrowserPage final : public browser::BrowserPage {
 public:
  explicit FakeBrowserPage(std::shared_ptr<BrowserLog> log) : log_(std::move(log)) {}

  browser::BrowserOutcome run_step(browser::BrowserStep step, std::stop_token) override {
    log_->lines.push_back(fmt::format("{} {} {} {}", step.label, step.index,
                                      step.line ? std::to_string(*step.line) : "-",
                                      browser::browser_action_json(step.action)));
    if (log_->answer) return log_->answer(step);
    namespace act = browser::browser_action;
    namespace out = browser::browser_outcome;
    if (std::holds_alternative<act::Text>(step.action) ||
        std::holds_alternative<act::PageText>(step.action)) {
      return out::Text{};
    }
    if (std::holds_alternative<act::Review>(step.action)) return out::Review{};
    if (std::holds_alternative<act::Download>(step.action)) return out::Download{};
    return out::Done{};
  }
  void finish_run(bool failed, std::stop_token) override {
    log_->lines.push_back(fmt::format("finish {}", failed));
  }

 private:
  std::shared_ptr<BrowserLog> log_;
};

// Serves its own browser pages (browser::PageHost).
class FakeBrowserHost final : public chat::testing::UnscriptedChatHost, public browser::PageHost {
 public:
  FakeBrowserHost() { chat::testing::provide_unowned<browser::PageHost>(*this, *this); }

  std::shared_ptr<BrowserLog> log = std::make_shared<BrowserLog>();

  std::unique_ptr<browser::BrowserPage> host_browser_page(browser::BrowserPageRequest request,
                                                          std::stop_token) override {
    log->opened.push_back(std::move(request));
    if (log->on_open) log->on_open();
    return std::make_unique<FakeBrowserPage>(log);
  }
};

}  // namespace norva::dalvo::testing
