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

#include "norva-chat/src/context/browser_records.hpp"
#include "norva-chat/testing/unscripted_host.hpp"

namespace norva::dalvo::testing {

struct BrowserLog {
  std::vector<std::string> lines;
  std::vector<chat::BrowserPageRequest> opened;
  // Answers a step; may throw the step's failure.
  std::function<chat::BrowserOutcome(const chat::BrowserStep&)> answer;
  // Called when a page opens (after the request is logged); may throw the open's failure.
  std::function<void()> on_open;
};

class FakeBrowserPage final : public chat::BrowserPage {
 public:
  explicit FakeBrowserPage(std::shared_ptr<BrowserLog> log) : log_(std::move(log)) {}

  chat::BrowserOutcome run_step(chat::BrowserStep step, std::stop_token) override {
    log_->lines.push_back(fmt::format("{} {} {} {}", step.label, step.index,
                                      step.line ? std::to_string(*step.line) : "-",
                                      chat::browser_action_json(step.action)));
    if (log_->answer) return log_->answer(step);
    namespace act = chat::browser_action;
    namespace out = chat::browser_outcome;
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

class FakeBrowserHost final : public chat::testing::UnscriptedChatHost {
 public:
  std::shared_ptr<BrowserLog> log = std::make_shared<BrowserLog>();

  std::unique_ptr<chat::BrowserPage> host_browser_page(chat::BrowserPageRequest request,
                                                       std::stop_token) override {
    log->opened.push_back(std::move(request));
    if (log->on_open) log->on_open();
    return std::make_unique<FakeBrowserPage>(log);
  }
};

}  // namespace norva::dalvo::testing
