// The script run on a real workspace with the kit's host and sealed bundles: every check before
// the script runs, in its order, the reports of the capability gate, prefill, context roles,
// connectors, the script's value and failures, and the limits that stop a runaway script.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-dalvo/src/road/evaluation.hpp"
#include "norva-dalvo/src/road/script_run.hpp"
#include "norva-dalvo/tests/browser_fakes.hpp"
#include "norva-dalvo/tests/road_support.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-platform/src/log_line.hpp"
#include "norva-recipe-check/src/error.hpp"
#include "norva-recipe-check/src/header.hpp"
#include "norva-recipe/tests/run_fixture.hpp"

namespace norva::dalvo {
namespace {

using recipe::testing::sealed;
using testing::RunEnd;

// A bundle of `script` named `name`, with the members of `extra` (JSON object text) added.
std::string script_bundle(std::string_view script, std::string_view extra = "{}",
                          std::string_view name = "Screen") {
  json::Value bundle = json::parse(extra);
  bundle.as_object()->insert_or_assign("name", json::Value(name));
  bundle.as_object()->insert_or_assign("mode", json::Value("starlark"));
  bundle.as_object()->insert_or_assign("script", json::Value(script));
  return sealed(json::to_string(bundle));
}

constexpr std::string_view kRoadPeople =
    "PARAMS = {\"people\": {\"label\": \"People\", \"type\": \"list\", \"columns\": {\"name\": "
    "\"Name\"}, \"prefill\": \"people-sheet\"}}\nx = 1\n";
constexpr std::string_view kNeedsPeople =
    "this recipe needs at least one row with a Name in \"people\" (People)";

class ScriptRoadTest : public recipe::testing::RunTest {
 protected:
  ScriptRoadTest() : notebook(new_notebook()) {}

  recipe::RecipeRunContext context() const {
    recipe::RecipeRunContext run;
    run.notebook_id = notebook;
    run.artifact_notebook_id = notebook;
    return run;
  }
  std::shared_ptr<chat::ChatHost> host() { return chat_host::make_kit_host(kit, nullptr, nullptr); }
  RunEnd run_bundle(std::string_view bundle, const recipe::RecipeRunContext& run,
                    const ScriptRunOptions& options = {}) {
    return testing::ended(
        [&] { return run_recipe_bundle_dalvo(host(), bundle, run, {}, options); });
  }
  RunEnd run_bundle(std::string_view bundle) { return run_bundle(bundle, context()); }
  void save_artifact(std::string_view type, std::string_view content) {
    host()->host_create_artifact(
        notebook,
        chat::NewArtifact{
            std::string(type), "application/json", chat::Bytes(content.begin(), content.end()), {}},
        {});
  }

  testing::RuntimeAttachment runtime;
  std::string notebook;
};

TEST_F(ScriptRoadTest, BundleChecksComeBeforeAnyReport) {
  struct Case {
    std::string bundle;
    std::string error;
  };
  const Case cases[] = {
      {sealed(R"({"mode":"declarative","requires":["browser"],"steps":[]})"),
       "not a starlark recipe bundle (mode = declarative)"},
      {sealed(R"({"mode":"starlark","requires":["browser"]})"),
       "starlark recipe bundle has no script"},
      {R"({"mode":"starlark","script":"x = 1","requires":["browser"]})",
       "recipe bundle has no sha256 to verify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    platform::LogLineCapture lines;
    const RunEnd end = run_bundle(c.bundle);
    EXPECT_EQ(lines.take(), "");
    EXPECT_EQ(end.error, c.error);
  }
}

TEST_F(ScriptRoadTest, CapabilityShortfallsAreReportedAndTheScriptRuns) {
  platform::LogLineCapture lines;
  RunEnd end = run_bundle(
      script_bundle("{\"ok\": True}", R"({"requires":["browser","teleport"]})", "Screen \"A\""));
  EXPECT_EQ(lines.take(),
            "[capabilities] recipe \"Screen \\\"A\\\"\" requires the `browser` capability, which "
            "this installation is not granted, and \"teleport\", which this version of Norva does "
            "not know; allowed because enforcement is off.\n");
  EXPECT_EQ(end.value, R"({"ok":true})");

  // A recursive script is reported with its findings, and runs.
  end = run_bundle(script_bundle("def f(n):\n    return 0 if n == 0 else 1 + f(n - 1)\nf(400)\n"));
  const std::string report = lines.take();
  EXPECT_EQ(report.rfind("[capabilities] this recipe requires `recursion`, which is not granted; "
                         "allowed because enforcement is off.\\nline ",
                         0),
            0u)
      << report;
  EXPECT_EQ(end.value, "400");
}

TEST_F(ScriptRoadTest, AHeaderFaultStartsNoBlockingTask) {
  constexpr std::string_view kFaulty = "PARAMS = [1]\nx = 1\n";
  std::string header_error;
  try {
    recipe_check::check_dalvo_header(kFaulty);
  } catch (const recipe_check::DalvoCheckError& e) {
    header_error = e.message();
  }
  ASSERT_NE(header_error, "");

  // Task ids are handed out one by one: a run that starts none leaves no gap.
  uint64_t before = dispatch::next_blocking_task_id();
  EXPECT_EQ(run_bundle(script_bundle(kFaulty)).error, header_error);
  EXPECT_EQ(dispatch::next_blocking_task_id(), before + 1);

  before = dispatch::next_blocking_task_id();
  EXPECT_EQ(run_bundle(script_bundle("x = 1")).value, "null");
  EXPECT_EQ(dispatch::next_blocking_task_id(), before + 3);
}

TEST_F(ScriptRoadTest, PrefillTakesTheSealedSpecThenTheNewestArtifact) {
  const std::string with_spec =
      script_bundle(kRoadPeople, R"({"specs":{"people-sheet":{"rows":[{"name":"Ann"}]}}})");
  const std::string without_spec = script_bundle(kRoadPeople);

  // Neither a spec nor an artifact: the required list stays empty.
  EXPECT_EQ(run_bundle(without_spec).error, kNeedsPeople);
  // The sealed spec fills an absent value and a null one, never a given one.
  EXPECT_EQ(run_bundle(with_spec).value, "null");
  recipe::RecipeRunContext run = context();
  run.run_values =
      std::make_shared<json::Value::Object>(json::Value::Object{{"people", json::Value()}});
  EXPECT_EQ(run_bundle(with_spec, run).value, "null");
  run.run_values =
      std::make_shared<json::Value::Object>(json::Value::Object{{"people", json::Value::array()}});
  EXPECT_EQ(run_bundle(with_spec, run).error, kNeedsPeople);

  // Without a spec the newest artifact of the type counts; one that gives no rows, or is no
  // JSON, leaves the parameter as it was.
  save_artifact("people-sheet", R"({"rows":[{"name":"Ann"}]})");
  EXPECT_EQ(run_bundle(without_spec).value, "null");
  save_artifact("people-sheet", "not json");
  EXPECT_EQ(run_bundle(without_spec).error, kNeedsPeople);
  save_artifact("people-sheet", R"({"rows":[{"name":"  "}]})");
  EXPECT_EQ(run_bundle(without_spec).error, kNeedsPeople);
}

TEST_F(ScriptRoadTest, ContextRolesMustBeDeclaredAndHeld) {
  recipe::RecipeRunContext run = context();
  run.bound_roles = std::make_shared<BoundRoles>(BoundRoles{{"zeta", "s2"}, {"rates", "s1"}});
  EXPECT_EQ(run_bundle(script_bundle("x = 1"), run).error,
            "the context role \"rates\" is bound for this run, but the recipe's CONTEXT does not "
            "name it; bind only roles the recipe declares");

  EXPECT_EQ(run_bundle(script_bundle("CONTEXT = [\"rates\", \"fees\"]\nx = 1\n")).error,
            "this recipe reads the context roles rates, fees, which this machine does not hold "
            "(no context source holds a role). Import the source in Context Data and give it that "
            "role.");
  EXPECT_EQ(run_bundle(script_bundle("CONTEXT = []\nx = 1\n")).value, "null");
}

TEST_F(ScriptRoadTest, DeclaredConnectorsMustBeOffered) {
  ScriptRunOptions none;
  none.connectors = std::vector<PreludeConnector>{};
  const std::string web_and_browser = script_bundle(
      "CONNECTORS = {\"web\": {}, \"browser\": {\"domains\": [\"portal.example.com\"]}}\nx = 1\n");
  EXPECT_EQ(run_bundle(web_and_browser, context(), none).value, "null");

  const std::string sync1 = script_bundle("CONNECTORS = {\"sync1\": {}}\nx = 1\n");
  EXPECT_EQ(run_bundle(sync1, context(), none).error,
            "this recipe declares the connector \"sync1\", which this version of Norva does not "
            "offer a recipe; it has browser, web, ");
  ScriptRunOptions offered;
  offered.connectors = std::vector<PreludeConnector>{{"empty", {}}, {"sync1", {"search"}}};
  EXPECT_EQ(
      run_bundle(script_bundle("CONNECTORS = {\"empty\": {}}\nx = 1\n"), context(), offered).error,
      "this recipe declares the connector \"empty\", which this version of Norva does not "
      "offer a recipe; it has browser, web, sync1");
  EXPECT_EQ(run_bundle(sync1, context(), offered).value, "null");
}

TEST_F(ScriptRoadTest, TheScriptsValueAndFailures) {
  struct Case {
    std::string script;
    std::string value;  // or the error
  };
  const Case cases[] = {
      {"{\"ok\": True}", R"({"ok":true})"},
      {"x = {\"b\": 1, \"a\": [1, 2.5, None]}", "null"},
      {"x = {\"b\": 1, \"a\": [1, 2.5, None]}\nx", R"({"a":[1,2.5,null],"b":1})"},
      {"fail(\"  x \")", "x"},
      {"x = 1\ny = x + \"a\"\n", "Traceback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const RunEnd end = run_bundle(script_bundle(c.script));
    if (end.value) {
      EXPECT_EQ(*end.value, c.value);
    } else if (c.value == "Traceback") {
      EXPECT_EQ(end.error.rfind("Traceback (most recent call last):\n", 0), 0u) << end.error;
    } else {
      EXPECT_EQ(end.error, c.value);
    }
  }
}

TEST_F(ScriptRoadTest, ThroughTheKitTheBrowserIsNotBuilt) {
  const RunEnd end = run_bundle(script_bundle(
      "DOMAINS = [\"portal.example.com\"]\nbrowser.open(\"https://portal.example.com/\")\n"));
  EXPECT_NE(end.error.find("Error: the browser sessions service is not built into this addon yet"),
            std::string::npos)
      << end.error;
}

TEST_F(ScriptRoadTest, ARunWritesAtMostItsArtifactBytes) {
  ScriptRunOptions small;
  small.max_artifact_bytes = 1000;
  const RunEnd end = run_bundle(script_bundle("a = norva.write.markdown(\"notes\", \"x\" * 600)\n"
                                              "b = norva.write.markdown(\"notes\", \"y\" * 600)\n"),
                                context(), small);
  EXPECT_NE(end.error.find("this artifact of 600 bytes would take the run past the 1000 bytes of "
                           "artifacts a run may write (600 written so far)"),
            std::string::npos)
      << end.error;
  // what was written before the refusal stays; the refused one was never stored
  const auto saved = host()->host_find_artifacts(notebook, {});
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(host()->host_read_artifact_text(notebook, saved[0].id, {}), std::string(600, 'x'));
}

class RunawayScriptTest : public testing::RoadTest {};

TEST_F(RunawayScriptTest, TheStepBudgetTheTimeLimitAndTheCancelFlagStopIt) {
  constexpr std::string_view kSpin =
      "DOMAINS = [\"portal.example.com\"]\nbrowser.open(\"https://portal.example.com/\")\n"
      "def spin():\n    for i in range(1000000000000):\n        pass\nspin()\n";
  auto host = std::make_shared<testing::FakeBrowserHost>();

  ScriptRunOptions small;
  small.limits = default_script_limits();
  small.limits->max_steps = 10000;
  const RunEnd budget = testing::run_script(host, kSpin, testing::browser_granted(), {}, small);
  EXPECT_NE(budget.error.find("step budget of 10000 steps exhausted"), std::string::npos)
      << budget.error;

  // The caller stops the run while the page opens; the loop that follows ends at its next step.
  std::stop_source caller;
  host->log->on_open = [&caller] { caller.request_stop(); };
  const RunEnd cancelled =
      testing::run_script(host, kSpin, testing::browser_granted(), caller.get_token());
  EXPECT_NE(cancelled.error.find("evaluation cancelled"), std::string::npos) << cancelled.error;
  EXPECT_EQ(host->log->lines.back(), "finish true");

  // A loop that cannot end, with no step budget: the time limit ends it.
  ScriptRunOptions brief;
  brief.limits = default_script_limits();
  brief.limits->max_steps = 0;
  brief.limits->max_time = std::chrono::milliseconds(1);
  const RunEnd timed = testing::run_script(host, kSpin, testing::browser_granted(), {}, brief);
  EXPECT_NE(timed.error.find("\nError: time limit of 1 ms exhausted"), std::string::npos)
      << timed.error;
  EXPECT_EQ(host->log->lines.back(), "finish true");
}

}  // namespace
}  // namespace norva::dalvo
