// The browser run guard: step indexes and labels, the open-first rule, opening the session with
// the run's hosts, how a step's failure and the person's Exit come back, and how the evaluation
// ends the session.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "norva-browser/src/records.hpp"
#include "norva-chat/src/context/chat_host.hpp"
#include "norva-dalvo/src/browser/guard.hpp"
#include "norva-dalvo/src/capabilities.hpp"
#include "norva-dalvo/src/error.hpp"
#include "norva-dalvo/src/run_state.hpp"
#include "norva-dalvo/tests/browser_fakes.hpp"
#include "norva-dalvo/tests/road_support.hpp"
#include "norva-platform/src/log_line.hpp"
#include "norva-recipe/src/accounting.hpp"

namespace norva::dalvo {
namespace {

namespace act = browser::browser_action;
using testing::FakeBrowserHost;

// Calls run_browser_step on a bare run state, with no script in between, and reads the result from
// the fake host's log.
class BrowserGuardTest : public ::testing::Test {
 protected:
  // `host` is set by its member initializer before this body runs, so make_state can already use
  // it.
  BrowserGuardTest() { state = make_state(std::vector<std::string>{"portal.example.com"}); }

  // nullopt stands for a header without DOMAINS. Each new state starts with its own step counter,
  // labels and session, but shares `host`, so the log carries on across states.
  std::unique_ptr<DalvoRunState> make_state(std::optional<std::vector<std::string>> hosts) {
    RunStateInputs inputs;
    inputs.run.artifact_notebook_id = "nb-art";
    inputs.run.run_id = "run-3";
    inputs.header.domains = std::move(hosts);
    inputs.host = host;
    return make_run_state(std::make_unique<RunRuntime>(platform::default_env()), std::move(inputs));
  }

  // Runs one step; answers its label as the page saw it, or the guard's error text.
  std::string step(browser::BrowserAction action, std::optional<std::string_view> label = {}) {
    // Remembered so that a step which returns without reaching the page is reported as "no step"
    // instead of repeating the previous line.
    const size_t seen = host->log->lines.size();
    try {
      run_browser_step(*state, std::move(action), label, 99);
    } catch (const norva::Error& e) {
      return "error: " + e.message();
    }
    if (host->log->lines.size() == seen) return "no step";
    const std::string& line = host->log->lines.back();
    // The 99 passed above as the script line is the third field of a log line, so "save 2 99
    // {...}" is cut to "save 2".
    return line.substr(0, line.find(" 99 "));
  }

  std::shared_ptr<FakeBrowserHost> host = std::make_shared<FakeBrowserHost>();
  std::unique_ptr<DalvoRunState> state;
};

const act::Open kOpen{"https://portal.example.com/"};
const act::Click kClick{{"button", "Save", std::nullopt}};

TEST_F(BrowserGuardTest, StepsAreCountedAndLabelledUniquely) {
  EXPECT_EQ(step(kOpen), "b1 1");
  EXPECT_EQ(step(kClick, "save"), "save 2");
  EXPECT_EQ(step(kClick, "save"), "save-2 3");
  EXPECT_EQ(step(kClick, "  review-1 "), "review-1 4");
  // A refused label still uses up its index: this is step 5, so the blank label that follows
  // becomes "b6 6". A blank label counts as none, and spaces around a label are trimmed.
  EXPECT_EQ(step(kClick, "step 1"), "error: label \"step 1\" must be letters, digits, '-' and '_'");
  EXPECT_EQ(step(kClick, "   "), "b6 6");
  EXPECT_EQ(step(kClick, "b7"), "b7 7");
  EXPECT_EQ(step(kClick), "b8 8");

  // A label taken by an earlier step gets the next free suffix.
  state = make_state(std::vector<std::string>{"portal.example.com"});
  // Step 1 takes "b2", the default label of step 2, which therefore becomes "b2-2". Asking for
  // "b2-2" after that adds a suffix to the whole label and gives "b2-2-2".
  EXPECT_EQ(step(kOpen, "b2"), "b2 1");
  EXPECT_EQ(step(kClick), "b2-2 2");
  EXPECT_EQ(step(kClick, "b2-2"), "b2-2-2 3");
}

TEST_F(BrowserGuardTest, OpenComesFirstAndOnce) {
  EXPECT_EQ(step(act::Goto{"https://portal.example.com/"}),
            "error: call browser.open(url) before any other browser step");
  // The refused goto was step 1, so the open is step 2. The second open is refused as step 3, and
  // the next goto is step 4.
  EXPECT_EQ(step(kOpen), "b2 2");
  EXPECT_EQ(step(kOpen),
            "error: browser.open was already called in this run; use browser.goto(url)");
  EXPECT_EQ(step(act::Goto{"https://portal.example.com/x"}), "b4 4");
  // The page was opened once, for the run's notebook, hosts and run id.
  ASSERT_EQ(host->log->opened.size(), 1u);
  EXPECT_EQ(host->log->opened[0].notebook, "nb-art");
  EXPECT_EQ(host->log->opened[0].domains, std::vector<std::string>{"portal.example.com"});
  EXPECT_EQ(host->log->opened[0].run_id, "run-3");
}

TEST_F(BrowserGuardTest, OpenWithoutHostsOrGrantAndAFailedOpen) {
  // Without hosts the open is refused before the host is asked for a page, so `opened` stays empty
  // while the counter still reaches 2. The missing grant is logged but is not what stops the step.
  state = make_state(std::nullopt);
  platform::LogLineCapture lines;
  EXPECT_EQ(step(kOpen), "error: " + std::string(kNoBrowserHosts));
  EXPECT_EQ(lines.take(),
            "[capabilities] browser.open requires `browser`, which is not granted; allowed "
            "because enforcement is off.\n");
  EXPECT_EQ(step(kOpen), "error: " + std::string(kNoBrowserHosts));
  EXPECT_EQ(state->browser.step_counter, 2u);
  EXPECT_TRUE(host->log->opened.empty());

  // A granted run reports nothing; the host's refusal comes back unchanged and leaves no
  // session, so a later open tries again.
  state = make_state(std::vector<std::string>{"portal.example.com"});
  auto grants = std::make_shared<CapabilitySet>();
  grants->insert(RecipeCapability{CapabilityKind::Browser, {}});
  state->run.grants = grants;
  // The fake calls this after logging the request, so the failure comes from the host and not from
  // the guard's own checks.
  host->log->on_open = [] { throw chat::HostError("no browser engine is available in this app"); };
  // Drops the lines captured so far, so that the check below sees what the granted run writes.
  lines.take();
  EXPECT_EQ(step(kOpen), "error: no browser engine is available in this app");
  EXPECT_EQ(lines.take(), "");
  EXPECT_EQ(state->browser.session, nullptr);
  host->log->on_open = nullptr;
  // The failed open was step 1, hence "b2 2".
  EXPECT_EQ(step(kOpen), "b2 2");
}

TEST_F(BrowserGuardTest, StepFailuresAreWrappedButExitIsBare) {
  ASSERT_EQ(step(kOpen), "b1 1");
  // Set after the open, which has to pass for a later step to reach the page.
  host->log->answer = [](const browser::BrowserStep&) -> browser::BrowserOutcome {
    throw chat::HostError("no element button \"Save\" on the page");
  };
  // Calls the guard directly because `step` would flatten the exception to its text, and the type
  // and the chain matter here.
  try {
    run_browser_step(*state, kClick, "save", 7);
    ADD_FAILURE() << "the step passed";
  } catch (const DalvoError& e) {
    EXPECT_EQ(e.message(), "browser step save failed");
    EXPECT_EQ(chain_text(e), "browser step save failed: no element button \"Save\" on the page");
  }

  // The Exit text anywhere in the failure's chain ends the run with exactly that text.
  host->log->answer = [](const browser::BrowserStep&) -> browser::BrowserOutcome {
    // The Exit text is hidden twice, behind a prefix and as the cause of another error. The guard
    // has to search the whole chain and drop the prefix to give the bare text.
    try {
      throw chat::HostError("review panel: stopped: the person running this recipe chose Exit");
    } catch (...) {
      throw chat::HostError("step failed", chat::HostErrorKind::Failed, std::current_exception());
    }
  };
  try {
    run_browser_step(*state, act::Review{"Ann", std::nullopt, false}, std::nullopt, 9);
    ADD_FAILURE() << "the step passed";
  } catch (const recipe::RecipeRunExit& e) {
    EXPECT_EQ(e.message(), "stopped: the person running this recipe chose Exit");
    // The exit carries no cause, so nothing can be added to its text when the chain is printed.
    EXPECT_EQ(e.cause(), nullptr);
  }
}

// Runs whole scripts, because the session is ended by the evaluation and not by the guard's step
// call.
class BrowserSessionEndTest : public testing::RoadTest {
 protected:
  std::shared_ptr<FakeBrowserHost> host = std::make_shared<FakeBrowserHost>();
};

TEST_F(BrowserSessionEndTest, TheEvaluationEndsAnOpenSessionOnly) {
  constexpr std::string_view kOpenScript =
      "DOMAINS = [\"portal.example.com\"]\nbrowser.open(\"https://portal.example.com/\")\n";
  struct Case {
    std::string script;
    std::vector<std::string> last;  // the log lines after the steps
    std::string error;
  };
  const Case cases[] = {
      {fmt::format("{}x = 1\n", kOpenScript), {"finish false"}, ""},
      {fmt::format("{}fail('late')\n", kOpenScript), {"finish true"}, "late"},
      {"x = 1\n", {}, ""},
      {"fail('early')\n", {}, "early"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    host->log->lines.clear();
    const testing::RunEnd end = testing::run_script(host, c.script, testing::browser_granted());
    EXPECT_EQ(end.error, c.error);
    // A script that opens the browser logs its open step first, and that line is skipped. The
    // cases that expect nothing start at 0, so a stray line would show.
    std::vector<std::string> after(host->log->lines.begin() + (c.last.empty() ? 0 : 1),
                                   host->log->lines.end());
    EXPECT_EQ(after, c.last);
  }

  // The person's Exit ends the run with the bare text, and the session as failed.
  host->log->lines.clear();
  host->log->answer = [](const browser::BrowserStep& step) -> browser::BrowserOutcome {
    // Step 1 is the open and must succeed; the review after it is the step that fails.
    if (step.index == 1) return browser::browser_outcome::Done{};
    throw chat::HostError("stopped: the person running this recipe chose Exit");
  };
  const testing::RunEnd exited = testing::run_script(
      host, fmt::format("{}browser.review('Ann')\n", kOpenScript), testing::browser_granted());
  EXPECT_EQ(exited.error, "stopped: the person running this recipe chose Exit");
  EXPECT_EQ(host->log->lines.back(), "finish true");
}

}  // namespace
}  // namespace norva::dalvo
