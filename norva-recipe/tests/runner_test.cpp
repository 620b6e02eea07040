// The two bundle runners over the scripted host: steps, their artifacts and metadata, and what
// each runner refuses.
#include <gtest/gtest.h>

#include "norva-chat/testing/scripted_host.hpp"
#include "norva-platform/src/log_line.hpp"
#include "norva-recipe/src/errors.hpp"
#include "norva-recipe/src/runner.hpp"
#include "norva-recipe/tests/run_fixture.hpp"

namespace norva::recipe {
namespace {

using testing::FnTool;
using testing::sealed;
using testing::tools_with;

// Runs JSON bundles through both runners and checks step results, saved artifacts with their refs,
// and exact refusal messages. The declarative runner works on the fixture's host, tools and
// context, so artifacts and context changes carry over between runs inside one test, while gtest
// builds a new fixture for the next test. The script runner gets a fresh host per call and is
// given no tools.
class RunnerTest : public ::testing::Test {
 protected:
  // The echo tool hands back its input, so a step's value shows what the runner passed in once
  // references were resolved.
  RunnerTest() {
    std::vector<std::unique_ptr<RecipeTool>> extra;
    extra.push_back(std::make_unique<FnTool>(
        "echo",
        [](chat::ChatHost&, const RecipeRunContext&, const json::Value& input) { return input; }));
    tools = tools_with(std::move(extra));
    context.notebook_id = "nb";
    context.artifact_notebook_id = "nb";
  }
  // Turns the outcome into text that a table can compare; an exception other than RecipeError
  // escapes and fails the test.
  std::string failure(std::string_view bundle) {
    try {
      run_recipe_bundle(bundle, host, context, tools);
    } catch (const RecipeError& e) {
      return e.what();
    }
    return "ran";
  }
  std::string script_failure(std::string_view bundle) {
    try {
      run_recipe_bundle_dalvo(std::make_shared<chat::testing::ScriptedChatHost>(), bundle, context);
    } catch (const RecipeError& e) {
      return e.what();
    }
    return "ran";
  }

  chat::testing::ScriptedChatHost host;
  RecipeTools tools;
  RecipeRunContext context;
};

TEST_F(RunnerTest, StepsRunInOrderAndSaveOneArtifactEach) {
  const std::string bundle = sealed(R"({"id":"twice","steps":[
    {"id":"a","tool":"echo","input":{"v":1},"output":"first"},
    {"id":"a","tool":"echo","input":{"v":2},"output":"second"},
    {"id":"b","tool":"echo","input":{"$from":"a"},"output":"third"}]})");
  // Two steps share the id a, and b reads {"v":2} from it, so the later output replaces the
  // earlier one. Both still save their own artifact, which makes three.
  const std::vector<RecipeStepResult> results = run_recipe_bundle(bundle, host, context, tools);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(json::to_string(results[2].value), R"({"v":2})");
  const std::vector<chat::testing::ScriptedArtifact> saved = host.artifacts("nb");
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(results[2].artifact_id, saved[2].id);
  EXPECT_EQ(saved[2].refs,
            (chat::ArtifactRefs{{"construct", "third"}, {"recipeId", "twice"}, {"stepId", "b"}}));

  // Set only now, so the refs checked above have no run_id and those checked below do.
  context.run_id = "run-1";
  EXPECT_TRUE(run_recipe_bundle(sealed(R"({"steps":[]})"), host, context, tools).empty());
  // Without an id the bundle is recorded as "composed", and the capitalised mode still runs as
  // declarative.
  run_recipe_bundle(
      sealed(R"({"mode":"Declarative","steps":[{"id":"c","tool":"echo","input":1,"output":"x"}]})"),
      host, context, tools);
  EXPECT_EQ(
      host.artifacts("nb").back().refs,
      (chat::ArtifactRefs{
          {"construct", "x"}, {"recipeId", "composed"}, {"stepId", "c"}, {"run_id", "run-1"}}));
}

TEST_F(RunnerTest, EachRunnerRefusesWhatItCannotRun) {
  const std::string unsealed = R"({"mode":"starlark","script":"x = 1","sha256":"ab"})";
  const std::string computed = catalog::bundle_sha256(json::parse(unsealed));
  // The unsealed bundle is also a starlark one, yet it gets the hash message, so the hash is
  // checked before the mode.
  const std::pair<std::string, std::string> declarative[] = {
      {sealed(R"({"steps":[{"id":"a","tool":"echo","input":1,"output":"x"},
                           {"id":"b","tool":"Echo","input":1,"output":"y"}]})"),
       "unknown tool: Echo"},
      {sealed(R"({"mode":"starlark","script":""})"),
       "starlark recipe bundle must run through run_recipe_bundle_dalvo (needs an Arc host)"},
      {unsealed, "recipe bundle sha256 mismatch: stamped ab, computed " + computed},
  };
  for (const auto& [bundle, message] : declarative) EXPECT_EQ(failure(bundle), message);
  // Step a of the first bundle could have run, but nothing was saved: an unknown tool in a later
  // step stops the bundle before its first step.
  EXPECT_TRUE(host.artifacts("nb").empty());

  // An absent mode reads as declarative, and "Starlark" does not match because this comparison
  // respects case.
  const std::pair<std::string, std::string> script[] = {
      {sealed(R"({"steps":[]})"), "not a starlark recipe bundle (mode = declarative)"},
      {sealed(R"({"mode":"Starlark","script":"x = 1","steps":[]})"),
       "not a starlark recipe bundle (mode = Starlark)"},
      {sealed(R"({"mode":"starlark"})"), "starlark recipe bundle has no script"},
      {unsealed, "recipe bundle sha256 mismatch: stamped ab, computed " + computed},
  };
  for (const auto& [bundle, message] : script) EXPECT_EQ(script_failure(bundle), message);
}

TEST_F(RunnerTest, ScriptBundlePassesTheGateThenNeedsTheScriptRun) {
  platform::LogLineCapture lines;
  // An empty script counts as present, unlike a missing one, so the run gets as far as the
  // capability report before it fails.
  const std::string failed = script_failure(
      sealed(R"({"mode":"starlark","script":"","requires":["browser","teleport"]})"));
  const std::string reported = lines.take();
  EXPECT_EQ(failed, "the recipe vocabulary is not built into this addon yet");
  // The recipe name is empty because the bundle has no id. One line covers both the ungranted and
  // the unknown capability.
  EXPECT_EQ(reported,
            "[capabilities] recipe \"\" requires the `browser` capability, which this installation "
            "is not granted, and \"teleport\", which this version of Norva does not know; allowed "
            "because enforcement is off.\n");
}

}  // namespace
}  // namespace norva::recipe
