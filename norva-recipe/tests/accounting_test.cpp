// Run accounting: the notebook ceilings, the recorded result, workflow events and the capability
// gate's report.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "norva-recipe/src/accounting.hpp"
#include "norva-recipe/src/events.hpp"
#include "norva-recipe/src/run_gate.hpp"
#include "norva-recipe/tests/run_fixture.hpp"

namespace norva::recipe {
namespace {

using testing::log_offset;
using testing::log_since;

// Each test gets its own instance of the fixture, which supplies `kit`, the notebook helpers and
// the log helpers' surroundings.
class CeilingTest : public testing::RunTest {};

// There are two separate ceilings: 50,000,000 for input plus cache writes and 25,000,000 for
// output. Cache reads count toward neither, so the row with four trillion of them still passes.
// When both ceilings are exceeded, the input one is the one reported.
TEST_F(CeilingTest, CeilingsCountInputWithCacheWritesAndOutputAlone) {
  struct Case {
    notebook_file::TokenTotals lifetime;  // input, output, cache read, cache write
    std::optional<inference::SpendCeilingExceeded> reached;
  };
  // The first pair of rows pins the comparison: 49,999,999 input + 1 cache write = 50,000,000,
  // which already counts as reached, while the same input without the cache write does not. The
  // result carries the amount used first, then the ceiling, so the last row reports 60,000,000
  // against 50,000,000.
  const Case cases[] = {
      {{49'999'999, 0, 0, 1}, inference::SpendCeilingExceeded{"", "input", 50'000'000, 50'000'000}},
      {{49'999'999, 0, 0, 0}, std::nullopt},
      {{0, 25'000'000, 0, 0},
       inference::SpendCeilingExceeded{"", "output", 25'000'000, 25'000'000}},
      {{0, 24'999'999, 0, 0}, std::nullopt},
      {{0, 0, 4'000'000'000'000, 0}, std::nullopt},
      {{60'000'000, 30'000'000, 0, 0},
       inference::SpendCeilingExceeded{"", "input", 60'000'000, 50'000'000}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new notebook for each row keeps one row's lifetime totals from adding to the next. `n` is
    // raised here, so a failure message shows the row counted from one: notebook `nb0` is reported
    // as 1.
    const std::string nb = new_notebook(fmt::format("nb{}", n++));
    notebook_db(nb).add_notebook_lifetime_tokens(c.lifetime);
    std::optional<inference::SpendCeilingExceeded> expected = c.reached;
    // The table leaves the scope id blank because the notebook's id is known only after it is
    // created. Rows that expect no ceiling have nothing to fill in.
    if (expected) expected->scope_id = nb;
    EXPECT_EQ(run_ceiling_check(*kit, nb), expected) << n;
  }
}

// A failed lookup gives the same `nullopt` as a notebook below its ceilings, so the caller cannot
// tell them apart by the result. The warning in the log is the only sign that the check did not
// take place.
TEST_F(CeilingTest, AnUnreadableNotebookLetsTheRunGoOnWithAWarning) {
  // The offset is read before the call so that the search covers only what this call logs, not
  // warnings left by earlier tests.
  const long offset = log_offset();
  EXPECT_EQ(run_ceiling_check(*kit, "no-such-notebook"), std::nullopt);
  const std::string logged = log_since(offset);
  EXPECT_NE(logged.find("[warning]"), std::string::npos) << logged;
  EXPECT_NE(logged.find("token ceiling check unavailable: "), std::string::npos) << logged;
}

TEST(CapRecordedValue, KeepsSmallValuesAndReducesLargeObjectsToTheirSummary) {
  // An object of exactly `size` bytes of compact JSON: `members`, then a "pad" text (which sorts
  // after every summary member).
  const auto object_of = [](size_t size, std::string_view members) {
    const std::string head = "{" + std::string(members);
    // The fixed part is everything but the padding: with no members it is 1 byte of head plus 9
    // bytes for the pad member and closing brace, so a size of 16385 takes 16375 x's. `size` must
    // be at least `fixed`, or the unsigned subtraction wraps. `members` must be empty or end in a
    // comma.
    const size_t fixed = head.size() + std::string(R"("pad":""})").size();
    return json::parse(head + R"("pad":")" + std::string(size - fixed, 'x') + R"("})");
  };
  // 16384 bytes is the largest size kept whole. The length is asserted first because the row
  // proves the limit only if the text is exactly that long.
  const json::Value exact = object_of(16384, R"("status":"ok",)");
  ASSERT_EQ(json::to_string(exact).size(), 16384u);
  EXPECT_EQ(cap_recorded_value(exact), exact);

  // One byte more, and the object is cut down: `counts` and `status` stay, with their values
  // unchanged, and the padding goes.
  const json::Value over = object_of(16385, R"("counts":{"a":1},"status":"ok",)");
  ASSERT_EQ(json::to_string(over).size(), 16385u);
  EXPECT_EQ(json::to_string(cap_recorded_value(over).value()),
            R"({"counts":{"a":1},"status":"ok"})");

  const long offset = log_offset();
  // With only a pad member there is no summary to fall back on, so nothing is recorded and the log
  // says so.
  EXPECT_EQ(cap_recorded_value(object_of(16385, "")), std::nullopt);
  EXPECT_NE(log_since(offset).find("run result not recorded"), std::string::npos);

  // 19,996 y's plus two brackets and two quotes make 20,000 bytes. An array has no named members
  // to keep, so over the limit it is dropped outright. The null value below is also left
  // unrecorded, though it is tiny.
  const json::Value array = json::parse("[\"" + std::string(19'996, 'y') + "\"]");
  ASSERT_EQ(json::to_string(array).size(), 20'000u);
  EXPECT_EQ(cap_recorded_value(array), std::nullopt);
  EXPECT_EQ(cap_recorded_value(json::Value()), std::nullopt);
}

// Expected texts are compared byte for byte, so member order matters: `currentStepId` comes before
// `runId`, and `type` comes last. An absent optional is written as `null`, not left out.
TEST(WorkflowEvents, EachEventIsCompactWithMembersInByteOrder) {
  const std::pair<WorkflowEvent, const char*> cases[] = {
      {workflow_event::Status{"r", WorkflowRunStatus::Running, std::nullopt, std::nullopt},
       R"({"currentStepId":null,"runId":"r","status":"running","stepLabel":null,"type":"workflow:status"})"},
      {workflow_event::Status{"r", WorkflowRunStatus::Paused, "s", "S"},
       R"({"currentStepId":"s","runId":"r","status":"paused","stepLabel":"S","type":"workflow:status"})"},
      {workflow_event::Artifact{"r", "s", "a1", "report", std::nullopt},
       R"({"artifactId":"a1","artifactType":"report","label":null,"runId":"r","stepId":"s","type":"workflow:artifact"})"},
      {workflow_event::StepComplete{"r", "s", "S"},
       R"({"runId":"r","stepId":"s","stepLabel":"S","type":"workflow:step-complete"})"},
      {workflow_event::Complete{"r"}, R"({"runId":"r","type":"workflow:complete"})"},
      {workflow_event::Error{"r", "bad \"step\""},
       R"({"error":"bad \"step\"","runId":"r","type":"workflow:error"})"},
      {workflow_event::Cancelled{"r"}, R"({"runId":"r","type":"workflow:cancelled"})"},
  };
  std::vector<std::string> streamed;
  // The sink holds `streamed` by reference, so the vector has to outlive each use of the sink.
  const dispatch::EventSink stream = [&](std::string text) { streamed.push_back(std::move(text)); };
  const WorkflowEventSink streaming = streaming_event_sink(stream);
  const WorkflowEventSink silent = silent_event_sink();
  for (const auto& [event, expected] : cases) {
    EXPECT_EQ(emit_workflow_event(event), expected);
    streaming(event);
    silent(event);
  }
  // The count is asserted before `back()`, which needs a non-empty vector. Index 6 is the last
  // row, so a row added to the table moves it.
  ASSERT_EQ(streamed.size(), std::size(cases));
  EXPECT_EQ(streamed.back(), cases[6].second);
}

// Each name must be one that parses, since the parse result is dereferenced without a check.
recipe_check::CapabilitySet capabilities(std::initializer_list<std::string_view> names) {
  recipe_check::CapabilitySet set;
  for (std::string_view name : names) set.insert(*recipe_check::parse_recipe_capability(name));
  return set;
}

// The line names what is required but not granted and then the unknown names; with neither there
// is no line at all. A shortfall is only reported, as the closing words of each line say.
TEST(CapabilityGate, ReportsEveryShortfallInOneLine) {
  struct Case {
    std::initializer_list<std::string_view> required;
    std::vector<std::string> unknown;
    std::initializer_list<std::string_view> grants;
    std::optional<std::string> line;
  };
  // Granting `connectors` covers `connectors.sync1`, and granting `browser` covers
  // `connectors.browser`. Yet in the third row `connectors` does not cover `connectors.web`, which
  // has to be granted by its own name. Missing capabilities come out in sorted order whatever
  // order they were given in, while unknown names keep their repeats.
  const Case cases[] = {
      {{"browser", "connectors.sync1"},
       {},
       {"connectors"},
       "[capabilities] recipe Loans requires the `browser` capability, which this installation "
       "is not granted; allowed because enforcement is off."},
      {{"browser"},
       {"fly", "fly"},
       {},
       "[capabilities] recipe Loans requires the `browser` capability, which this installation "
       "is not granted, and \"fly\", \"fly\", which this version of Norva does not know; allowed "
       "because enforcement is off."},
      {{"connectors.web", "recursion", "browser"},
       {},
       {"connectors"},
       "[capabilities] recipe Loans requires the `browser`, `connectors.web`, `recursion` "
       "capabilities, which this installation is not granted; allowed because enforcement is "
       "off."},
      {{"connectors.browser"}, {}, {"browser"}, std::nullopt},
      {{"connectors.web"}, {}, {"connectors.web"}, std::nullopt},
      {{}, {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(capability_report(capabilities(c.required), c.unknown, capabilities(c.grants),
                                "recipe Loans"),
              c.line);
  }
  // The writer receives the report with a newline added. Its argument is a view, so the text is
  // copied into `written`. The subject is used as given: `recipe ` with its trailing space leaves
  // two spaces in the line.
  std::vector<std::string> written;
  check_recipe_capabilities(capabilities({"browser"}), {}, {}, "recipe ",
                            [&](std::string_view line) { written.emplace_back(line); });
  EXPECT_EQ(written, (std::vector<std::string>{
                         "[capabilities] recipe  requires the `browser` capability, which this "
                         "installation is not granted; allowed because enforcement is off.\n"}));
}

}  // namespace
}  // namespace norva::recipe
