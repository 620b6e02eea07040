// The repeated-call check with a manual clock: identical successful calls, consecutive failures,
// their windows, the texts, and who is exempt.
#include <gtest/gtest.h>

#include "norva-chat/src/error.hpp"
#include "norva-chat/src/instructions.hpp"
#include "norva-chat/src/repeats.hpp"
#include "norva-chat/tests/turn_fixture.hpp"

namespace norva::chat {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Runs a stub tool through check_repeat and apply_repeat_outcome and compares the text the model
// would get. The registry carries successful calls and failures from one call to the next, and the
// manual clock moves only when a test advances it, so both windows can be tested at their exact
// ends. A refused call does not reach the tool, which the run count shows. Each test builds its
// own fixture, so no history leaks between tests.
struct Check {
  Check() {
    context.shared_host = std::make_shared<ScriptedChatHost>();
    context.host = context.shared_host.get();
    context.notebook_id = "s1";
    tool->repeat = true;
    // The lambda holds this fixture's address, so a copied or moved Check would still run against
    // the old one's `fail`. A plain output counts as a failed run here and an output with blocks
    // as a success; no exception is needed.
    tool->run = [this](const json::Value&, std::stop_token) {
      if (fail) return ToolOutput::plain("rate sheet unavailable");
      return ToolOutput::with_blocks("rate 6.1%", {inference::TextBlock{"rate 6.1%"}});
    };
  }
  // The text the model gets for one call, "Error: …" for an error.
  std::string call(std::string_view input = R"({"term":36})") {
    try {
      return apply_repeat_outcome(check_repeat(*tool, jv(input), context, {}, registry, env)).text;
    } catch (const std::exception& e) {
      return "Error: " + chain_text(e);
    }
  }
  size_t runs() const { return tool->calls().size(); }

  std::shared_ptr<StubTool> tool = stub_tool("lookup_rates");
  ChatContext context;
  RepeatRegistry registry;
  platform::ManualEnv env;
  bool fail = false;
};

std::string identical_refusal(std::string_view ordinal, std::string_view tool = "lookup_rates") {
  return std::string(instructions::kRepeatCallLead) + std::string(tool) +
         std::string(instructions::kRepeatCallMiddle) + std::string(ordinal) +
         std::string(instructions::kRepeatCallTail);
}
const std::string kFailureRefusal = std::string(instructions::kFailedToolLead) + "lookup_rates" +
                                    std::string(instructions::kFailedToolTail);
const std::string kNotice = "`lookup_rates" + std::string(instructions::kFailedToolNotice);

TEST(RepeatCheck, TheThirdIdenticalCallWithinTwoMinutesIsRefused) {
  Check c;
  EXPECT_EQ(c.call(), "rate 6.1%");
  c.env.advance(60s);
  // The input is compared after parsing, so the extra spaces make no difference.
  EXPECT_EQ(c.call(R"( { "term" : 36 } )"), "rate 6.1%");
  EXPECT_EQ(c.call(), identical_refusal("third"));
  EXPECT_EQ(c.runs(), 2u);
  // A different value is another call; member order does not matter.
  EXPECT_EQ(c.call(R"({"term":48})"), "rate 6.1%");
  EXPECT_EQ(c.call(R"({"a":1,"term":36})"), "rate 6.1%");
  EXPECT_EQ(c.call(R"({"term":36,"a":1})"), "rate 6.1%");
  EXPECT_EQ(c.call(R"({"a":1,"term":36})"), identical_refusal("third"));
  // The oldest call ages out at 120 s: the identical call runs again.
  c.env.advance(60s);
  // Now 120 s after the first call, only the one from 60 s still counts. The refused call was not
  // recorded, or this would be the third again.
  EXPECT_EQ(c.call(), "rate 6.1%");
}

TEST(RepeatCheck, OrdinalsBeyondThirdAndSessionsAgeOutTogether) {
  RecentCalls recent;
  const MonotonicTime t0{};
  // In spite of its name, the call records a use of the key: twenty of them make the next one the
  // 21st.
  for (int i = 0; i < 20; ++i) forget_repeats(recent, t0, "s1", "k");
  forget_repeats(recent, t0, "other", "k");
  // The text simply adds "th" to the number. At 119 s the calls still count; at exactly 120 s they
  // are gone.
  EXPECT_EQ(count_repeats(recent, t0 + 119s, "s1", "t", "k"), identical_refusal("21th", "t"));
  EXPECT_EQ(count_repeats(recent, t0 + 120s, "s1", "t", "k"), std::nullopt);
  EXPECT_TRUE(recent.empty()) << "every session's expired calls go, and empty sessions with them";
}

TEST(RepeatCheck, TwoFailuresInARowBringTheNoticeAndThenRefusals) {
  Check c;
  c.fail = true;
  EXPECT_EQ(c.call(), "rate sheet unavailable");
  // The failures have different inputs, so they are counted by tool and not by input.
  EXPECT_EQ(c.call(R"({"term":1})"), "rate sheet unavailable\n\n" + kNotice);
  EXPECT_EQ(c.call(R"({"term":2})"), kFailureRefusal);
  EXPECT_EQ(c.runs(), 2u);
  // Each refusal restarts the 900 s window.
  c.env.advance(899s);
  EXPECT_EQ(c.call(R"({"term":3})"), kFailureRefusal);
  c.env.advance(899s);
  EXPECT_EQ(c.call(R"({"term":4})"), kFailureRefusal);
  // Exactly 900 s after the last refusal the tool may run again. The two waits of 899 s before it
  // did not suffice, since each ended in a refusal.
  c.env.advance(900s);
  c.fail = false;
  EXPECT_EQ(c.call(R"({"term":5})"), "rate 6.1%");
  EXPECT_EQ(c.runs(), 3u);
}

TEST(RepeatCheck, AnErrorCarriesTheNoticeAfterItsFullMessage) {
  Check c;
  c.tool->run = [](const json::Value&, std::stop_token) -> ToolOutput {
    throw ChatError(ChatErrorKind::ToolFailed, "rates failed",
                    std::make_exception_ptr(std::runtime_error("HTTP 503")));
  };
  EXPECT_EQ(c.call(), "Error: rates failed: HTTP 503");
  // The notice follows the whole chain of messages, cause included, and comes only with the second
  // failure.
  EXPECT_EQ(c.call(), "Error: rates failed: HTTP 503\n\n" + kNotice);
}

TEST(RepeatCheck, ASuccessClearsTheFailuresAndANewTurnStartsClean) {
  Check c;
  c.fail = true;
  c.call();
  c.fail = false;
  // This success uses the default input, so it is the first of the identical calls that lead to
  // the refusal at the end of the test.
  c.call();
  c.fail = true;
  EXPECT_EQ(c.call(R"({"term":7})"), "rate sheet unavailable") << "the count starts again";
  EXPECT_EQ(c.call(R"({"term":8})"), "rate sheet unavailable\n\n" + kNotice);
  EXPECT_EQ(c.call(R"({"term":9})"), kFailureRefusal);

  clear_session_repeats(c.registry, "s1");
  c.fail = false;
  EXPECT_EQ(c.call(R"({"term":9})"), "rate 6.1%");
  // Identical successful calls of the last two minutes still count after the clearing.
  EXPECT_EQ(c.call(), "rate 6.1%");
  EXPECT_EQ(c.call(), identical_refusal("third"));
}

TEST(RepeatCheck, UncheckedToolsAndDirectRunsAreNeverRefusedNorRecorded) {
  // Each round tests one exemption alone: first a tool that does not ask for the check, then one
  // that does but is run directly. Five calls exceed both limits.
  for (const bool direct : {false, true}) {
    Check c;
    c.tool->repeat = direct;
    c.context.direct_run = direct;
    c.fail = true;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.call(), "rate sheet unavailable");
    c.fail = false;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.call(), "rate 6.1%");
    EXPECT_TRUE(c.registry.with_recent([](RecentCalls& r) { return r.empty(); }));
    EXPECT_TRUE(c.registry.with_failures([](FailureMap& f) { return f.empty(); }));
  }
}

TEST(RepeatCheck, ACallWhoseTurnWasCancelledIsNotRecorded) {
  Check c;
  std::stop_source stop;
  // The stop comes while the tool is running. Its plain output would otherwise be recorded as a
  // failure.
  c.tool->run = [&](const json::Value&, std::stop_token) {
    stop.request_stop();
    return ToolOutput::plain("interrupted");
  };
  check_repeat(*c.tool, jv("{}"), c.context, stop.get_token(), c.registry, c.env);
  EXPECT_TRUE(c.registry.with_failures([](FailureMap& f) { return f.empty(); }));
}

TEST(RepeatCheck, ARefusalReachesTheModelAsAPlainTextResult) {
  const ToolOutput refused = apply_repeat_outcome(RepeatRefused{"no"});
  EXPECT_EQ(refused.form, ToolOutput::Form::Text);
  EXPECT_EQ(refused.text, "no");
  // A notice on an output with blocks does not occur; the output stays as it is.
  const ToolOutput kept = apply_repeat_outcome(
      RepeatRan{ToolOutput::with_blocks("x", {}), std::optional<std::string>("notice")});
  EXPECT_EQ(kept.text, "x");
}

}  // namespace
}  // namespace norva::chat
