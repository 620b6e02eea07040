/*
 * Takes each browser step of a run through one sequence: count it, claim a unique label, check
 * that the action fits the session state, open the session if there is none, run the step and sort
 * out its failure. The counter, the used labels and the session live in the browser part of the
 * run state, so they last from step to step. When the evaluation ends, the session is taken out of
 * that state and finished, and no error from it gets out.
 */
#include "norva-dalvo/src/browser/guard.hpp"

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <utility>

#include "norva-browser/src/page_host.hpp"
#include "norva-browser/src/records.hpp"
#include "norva-chat/src/context/chat_host.hpp"
#include "norva-dalvo/src/capabilities.hpp"
#include "norva-dalvo/src/error.hpp"
#include "norva-dalvo/src/run_state.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-recipe/src/accounting.hpp"

namespace norva::dalvo {

namespace {

bool is_label_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Whether the failure's text, with the texts of its causes, tells of the person's Exit.
bool person_chose_exit(const std::exception_ptr& failure) {
  // An exception_ptr can be read only by rethrowing it. Anything not derived from std::exception
  // has no text to search and counts as an ordinary failure.
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return chain_text(e).find(browser::kPersonChoseExit) != std::string::npos;
  } catch (...) {
    return false;
  }
}

// The run's session: the page the host opened for the run.
class PageSession final : public BrowserSessionSlot {
 public:
  explicit PageSession(std::unique_ptr<browser::BrowserPage> page) : page_(std::move(page)) {}

  browser::BrowserPage& page() noexcept { return *page_; }

  void finish_run(bool failed, std::stop_token stop) noexcept override {
    try {
      page_->finish_run(failed, std::move(stop));
    } catch (...) {
      // What ending the session answers never changes the run's result.
    }
  }

 private:
  std::unique_ptr<browser::BrowserPage> page_;
};

// Opens the run's session for its first step.
void open_session(DalvoRunState& state) {
  // The grant and the hosts are checked before the host is asked for a page. A refusal leaves the
  // session slot empty, so the run still counts as not opened.
  check_capability_grant(RecipeCapability{CapabilityKind::Browser, {}}, *state.run.grants,
                         "browser.open");
  if (!state.header.domains || state.header.domains->empty()) {
    throw DalvoError(DalvoErrorKind::Run, std::string(kNoBrowserHosts));
  }
  browser::BrowserPageRequest request;
  request.notebook = state.run.artifact_notebook_id;
  request.domains = *state.header.domains;
  request.run_id = state.run.run_id;
  // The host's error reaches the script unchanged; the session is kept only once it is open.
  std::unique_ptr<browser::BrowserPage> page = state.runtime->block_on([&](std::stop_token stop) {
    return state.host->service<browser::PageHost>().host_browser_page(std::move(request), stop);
  });
  state.browser.session = std::make_unique<PageSession>(std::move(page));
}

}  // namespace

std::string browser_step_label(std::optional<std::string_view> label, uint32_t index) {
  const std::string_view trimmed = label ? json::trim_unicode(*label) : std::string_view();
  // A label of spaces only counts as absent: step 3 is then named "b3".
  if (trimmed.empty()) return fmt::format("b{}", index);
  for (const char c : trimmed) {
    if (!is_label_char(c)) {
      throw DalvoError(DalvoErrorKind::Run,
                       fmt::format("label {} must be letters, digits, '-' and '_'",
                                   json::debug_quoted(trimmed)));
    }
  }
  return std::string(trimmed);
}

std::string claim_step_label(std::set<std::string, std::less<>>& used, const std::string& label) {
  std::string chosen = label;
  // The suffix goes on the original label: with "login" and "login-2" used, the next "login"
  // becomes "login-3". Automatic names pass here too, so if a script named step 1 "b2", an
  // unlabelled step 2 becomes "b2-2".
  for (uint64_t n = 2; used.contains(chosen); ++n) chosen = fmt::format("{}-{}", label, n);
  used.insert(chosen);
  return chosen;
}

browser::BrowserOutcome run_browser_step(DalvoRunState& state, browser::BrowserAction action,
                                         std::optional<std::string_view> label,
                                         std::optional<uint32_t> line) {
  BrowserRunPart& browser = state.browser;
  // Counting and labelling come before the session checks, so a step refused below has still used
  // up its number and label. A malformed label uses up only the number.
  const uint32_t index = ++browser.step_counter;
  std::string step_label = claim_step_label(browser.used_labels, browser_step_label(label, index));

  const bool is_open = std::holds_alternative<browser::browser_action::Open>(action);
  if (browser.session && is_open) {
    throw DalvoError(DalvoErrorKind::Run,
                     "browser.open was already called in this run; use browser.goto(url)");
  }
  if (!browser.session && !is_open) {
    throw DalvoError(DalvoErrorKind::Run, "call browser.open(url) before any other browser step");
  }
  // Outside the `try` below, so a failed open keeps its own error and is not reworded as a failed
  // step.
  if (!browser.session) open_session(state);

  // The cast holds because `open_session` fills the slot with a `PageSession`.
  browser::BrowserPage& page = static_cast<PageSession&>(*browser.session).page();
  // `step_label` is copied, not moved, because the failure message below still needs it.
  browser::BrowserStep step{step_label, index, line, std::move(action)};
  try {
    return state.runtime->block_on(
        [&](std::stop_token stop) { return page.run_step(std::move(step), stop); });
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    // Tested before wrapping; otherwise the person's Exit would be reported as a failed step.
    if (person_chose_exit(failure)) throw recipe::RecipeRunExit();
    throw DalvoError(DalvoErrorKind::Run, fmt::format("browser step {} failed", step_label),
                     failure);
  }
}

browser::BrowserOutcome browser_run_guard(browser::BrowserAction action,
                                          std::optional<std::string_view> label,
                                          std::optional<uint32_t> line) {
  return run_browser_step(current_run_state(), std::move(action), label, line);
}

void finish_browser_session(DalvoRunState& state, bool failed) noexcept {
  // Moved out first, so the state holds no session from here on and a second call does nothing.
  std::unique_ptr<BrowserSessionSlot> session = std::move(state.browser.session);
  if (session) session->finish_run(failed, state.runtime->stop_token());
}

}  // namespace norva::dalvo
