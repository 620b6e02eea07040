// Recipe runs on a real workspace: the choice of bundle, the run row, the artifacts, the workflow
// events and how a run ends.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-dispatch/src/router.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-recipe-check/src/run_host.hpp"
#include "norva-recipe/src/accounting.hpp"
#include "norva-recipe/src/errors.hpp"
#include "norva-recipe/src/family.hpp"
#include "norva-recipe/src/host_runner.hpp"
#include "norva-recipe/tests/run_fixture.hpp"
#include "norva-sdk/src/state_lock.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::recipe {
namespace {

using testing::FnTool;
using testing::sealed;
using testing::tools_with;

// "$from" names a step id, not an output. s1 gets 2 and totals 3; s2 takes that 3 through "$field"
// and totals 4; s3 receives the whole object of s2.
constexpr std::string_view kThreeSteps = R"({"id":"three","name":"Three","steps":[
  {"id":"s1","tool":"count","input":{"n":2},"output":"first"},
  {"id":"s2","tool":"count","input":{"n":{"$from":"s1","$field":"total"}},"output":"second"},
  {"id":"s3","tool":"note","input":{"about":{"$from":"s2"}},"output":"third"}]})";

// "count" answers {"total": n + 1}; "note" answers a text; "fail" throws what `failure` makes.
class RecipeRunTest : public testing::RunTest {
 protected:
  // The functions hold `this` and read `failure` only when called, so a test can set it after
  // construction. The tool list lives in the same fixture and does not outlast what it refers to.
  RecipeRunTest() {
    std::vector<std::unique_ptr<RecipeTool>> extra;
    extra.push_back(std::make_unique<FnTool>(
        "count", [this](chat::ChatHost&, const RecipeRunContext&, const json::Value& input) {
          ++count_calls;
          // An n that is not an unsigned integer counts as 0, which gives a total of 1.
          const uint64_t n = input.as_object()->at("n").as_u64().value_or(0);
          return json::Value(json::Value::Object{{"total", json::Value(n + 1)}});
        }));
    extra.push_back(std::make_unique<FnTool>(
        "note",
        [](chat::ChatHost&, const RecipeRunContext&, const json::Value&) {
          return json::Value("all counted");
        },
        true));
    extra.push_back(std::make_unique<FnTool>(
        "fail",
        [this](chat::ChatHost&, const RecipeRunContext&, const json::Value&) -> json::Value {
          // `failure` must be set before a "fail" step runs, as an empty std::function throws
          // std::bad_function_call. Rethrowing an exception_ptr keeps the exact exception type,
          // which the run uses to tell an exit or a spending ceiling from an ordinary error.
          std::rethrow_exception(failure());
        }));
    tools = tools_with(std::move(extra));
  }

  // Tests that use "count", "note" or "fail" must come through here, because plain run() without a
  // tool list does not pass them on.
  RecipeRunResult run_with_tools(const ExecuteRecipeParams& r) { return run(r, &tools); }
  notebook_file::WorkflowRun row(std::string_view notebook, std::string_view run_id = "run-1") {
    // value() throws when there is no such row, so a missing row fails the test at once.
    return notebook_db(notebook).select_workflow_run(run_id).value();
  }
  std::vector<chat::ArtifactEntry> artifacts(std::string_view notebook) {
    return chat_host::make_kit_host(kit, nullptr, nullptr)->host_find_artifacts(notebook, {});
  }

  RecipeTools tools;
  int count_calls = 0;
  std::function<std::exception_ptr()> failure;
};

TEST_F(RecipeRunTest, ThreeStepRunSavesItsArtifactsAndReportsEachInOrder) {
  const std::string nb = new_notebook();
  publish_local(kThreeSteps, "three");
  const RecipeRunResult result = run_with_tools(request(nb, "three"));

  const std::vector<chat::ArtifactEntry> saved = artifacts(nb);
  ASSERT_EQ(saved.size(), 3u);
  // The expected events are put together after the run, since the artifact ids are known only
  // then.
  std::vector<std::string> expected_events{
      R"({"currentStepId":null,"runId":"run-1","status":"running","stepLabel":null,"type":"workflow:status"})"};
  const char* steps[] = {"s1", "s2", "s3"};
  const char* types[] = {"first", "second", "third"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(saved[i].artifact_type, types[i]);
    // For each step the artifact event precedes step-complete. The steps have no label, so the
    // step id serves as stepLabel, while the artifact's label is its type. Doubled braces are
    // fmt's way to write a single one.
    expected_events.push_back(fmt::format(
        R"({{"artifactId":"{}","artifactType":"{}","label":"{}","runId":"run-1","stepId":"{}","type":"workflow:artifact"}})",
        saved[i].id, types[i], types[i], steps[i]));
    expected_events.push_back(fmt::format(
        R"({{"runId":"run-1","stepId":"{}","stepLabel":"{}","type":"workflow:step-complete"}})",
        steps[i], steps[i]));
    EXPECT_EQ(
        chat_host::make_kit_host(kit, nullptr, nullptr)->host_artifact_refs(nb, saved[i].id, {}),
        (chat::ArtifactRefs{{"construct", types[i]},
                            {"recipeId", "three"},
                            {"stepId", steps[i]},
                            {"run_id", "run-1"}}));
  }
  expected_events.push_back(R"({"runId":"run-1","type":"workflow:complete"})");
  EXPECT_EQ(events, expected_events);

  const std::shared_ptr<chat::ChatHost> host_owner =
      chat_host::make_kit_host(kit, nullptr, nullptr);
  chat::ChatHost& host = *host_owner;
  // 2 + 1 = 3 in s1 and 3 + 1 = 4 in s2. A JSON result is stored indented by two spaces, whereas
  // the text result below is stored bare, without JSON quotes.
  EXPECT_EQ(host.host_read_artifact_text(nb, saved[1].id, {}), "{\n  \"total\": 4\n}");
  EXPECT_EQ(saved[1].mime_type, "application/json");
  EXPECT_EQ(host.host_read_artifact_text(nb, saved[2].id, {}), "all counted");
  EXPECT_EQ(saved[2].mime_type, "text/markdown");

  // The tools make no model calls, so usage is all zeros and its call list is empty. Outputs
  // follow the step order.
  EXPECT_EQ(recipe_run_result_json(result),
            fmt::format(R"({{"runId":"run-1","recipeKey":"three","completedSteps":3,)"
                        R"("usage":{{"llmCalls":0,"inputTokens":0,"outputTokens":0,)"
                        R"("cacheReadTokens":0,"cacheCreateTokens":0,"calls":[]}},)"
                        R"("cancelled":false,"outputs":[)"
                        R"({{"stepId":"s1","artifactId":"{}","artifactType":"first"}},)"
                        R"({{"stepId":"s2","artifactId":"{}","artifactType":"second"}},)"
                        R"({{"stepId":"s3","artifactId":"{}","artifactType":"third"}}]}})",
                        saved[0].id, saved[1].id, saved[2].id));
  const notebook_file::WorkflowRun stored = row(nb);
  EXPECT_EQ(stored.status, "completed");
  EXPECT_EQ(stored.workflow_id, "three");
  EXPECT_EQ(stored.error, std::nullopt);
  // The row's result stays unset even for a completed run; the outputs are found in the returned
  // value and in the artifacts.
  EXPECT_EQ(stored.result, std::nullopt);
}

// The catalog slot matches the request's institution and product exactly and the local one only
// through "*ALL", yet the local one runs. The different output names tell which bundle was used.
TEST_F(RecipeRunTest, LocalRecipeRunsBeforeTheCatalogsMoreSpecificOne) {
  const std::string nb = new_notebook();
  publish_local(R"({"steps":[{"id":"a","tool":"count","input":{"n":0},"output":"local"}]})", "k");
  publish_catalog(sealed(R"({"steps":[{"id":"a","tool":"count","input":{"n":0},"output":"hq"}]})"),
                  "k", "inst-a", "prod-p");
  ExecuteRecipeParams r = request(nb, "k");
  r.institution_id = "inst-a";
  r.product_key = "prod-p";
  EXPECT_EQ(run_with_tools(r).outputs.at(0).artifact_type, "local");
}

// The bundle is left unset, because choosing a slot depends only on its keys. The id serves to
// recognise the chosen slot.
catalog::CatalogRecipe slot(std::string institution, std::string product, std::string id) {
  catalog::CatalogRecipe s;
  s.recipe_id = std::move(id);
  s.institution_id = std::move(institution);
  s.product_key = std::move(product);
  s.recipe_key = "k";
  return s;
}

TEST(PickRecipeSlot, RanksMatchingSlotsBySpecificity) {
  using Slots = std::vector<catalog::CatalogRecipe>;
  struct Case {
    Slots slots;
    std::optional<std::string_view> institution;
    std::optional<std::string_view> product;
    std::optional<std::string> chosen;
  };
  // A slot for another institution is ruled out, but a request that names no institution rules
  // none out, so "a" wins the second case. An institution match ranks above a product match (third
  // case). With only B's slot, a request for A gets nothing.
  const Case cases[] = {
      {{slot("*ALL", "*ALL", "any"), slot("A", "*ALL", "a")}, "A", std::nullopt, "a"},
      {{slot("*ALL", "*ALL", "any"), slot("A", "*ALL", "a")}, std::nullopt, std::nullopt, "a"},
      {{slot("A", "*ALL", "a"), slot("*ALL", "P", "p")}, "A", "P", "a"},
      {{slot("B", "*ALL", "b"), slot("*ALL", "*ALL", "any")}, "A", std::nullopt, "any"},
      {{slot("B", "*ALL", "b")}, "A", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto picked = pick_recipe_slot(c.slots, "k", c.institution, c.product);
    EXPECT_EQ(picked ? std::optional(picked->recipe_id) : std::nullopt, c.chosen);
  }
  // Two slots of the same rank are an error and not a choice by list order, since the caller could
  // not tell which recipe would run.
  try {
    pick_recipe_slot({slot("A", "*ALL", "a1"), slot("A", "*ALL", "a2")}, "k", std::nullopt,
                     std::nullopt);
    ADD_FAILURE() << "no ambiguity";
  } catch (const sdk::SdkError& e) {
    EXPECT_EQ(e.kind(), sdk::SdkErrorKind::WorkflowRun);
    EXPECT_STREQ(e.what(),
                 "workflow run failed: recipe key \"k\" is ambiguous across same-tier slots \u2014 "
                 "pass institution_id/product_key");
  }
  // pick_recipe_slot returns an empty optional when nothing matches; resolve_recipe turns that
  // into the not-found error.
  try {
    resolve_recipe({}, {slot("A", "*ALL", "a")}, "other", std::nullopt, std::nullopt);
    ADD_FAILURE() << "found";
  } catch (const sdk::SdkError& e) {
    EXPECT_STREQ(e.what(), "recipe \"other\" not found in catalog");
  }
}

TEST_F(RecipeRunTest, NotebookAtItsCeilingIsRefusedBeforeAnyRowOrEvent) {
  const std::string nb = new_notebook();
  publish_local(kThreeSteps, "three");
  // The second number is the output count. It is set to exactly the limit, and reaching the limit
  // is already enough for a refusal.
  notebook_db(nb).add_notebook_lifetime_tokens({0, 25'000'000, 0, 0});
  try {
    run_with_tools(request(nb, "three"));
    ADD_FAILURE() << "ran";
  } catch (const sdk::SdkError& e) {
    EXPECT_EQ(e.kind(), sdk::SdkErrorKind::NotebookTokenCeiling);
    EXPECT_EQ(e.message(), fmt::format("notebook \"{}\" reached its permanent token limit (output: "
                                       "25000000 of 25000000); no further model calls will run "
                                       "for this notebook",
                                       nb));
  }
  // The check comes before the run leaves a trace: no status event, no run row and no tool call.
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(notebook_db(nb).select_workflow_runs().empty());
  EXPECT_EQ(count_calls, 0);
}

TEST_F(RecipeRunTest, RunnerFailuresEndTheRowAsErrorWithOneErrorEvent) {
  const std::string bad_seal = R"({"sha256":"00","steps":[]})";
  // The expected sum comes from the function that sealed() uses, so the test needs no fixed hash
  // text.
  const std::string computed = catalog::bundle_sha256(json::parse(bad_seal));
  struct Case {
    std::string bundle;
    std::string message;
  };
  // In the second case the valid "count" step stands before the unknown tool. In the third,
  // "later" is not the id of a step, so the input cannot be resolved.
  const Case cases[] = {
      {bad_seal, fmt::format("recipe bundle sha256 mismatch: stamped 00, computed {}", computed)},
      {sealed(R"({"steps":[{"id":"a","tool":"count","input":{"n":0},"output":"x"},
                           {"id":"b","tool":"nope","input":null,"output":"y"}]})"),
       "unknown tool: nope"},
      {sealed(R"({"steps":[{"id":"a","tool":"count","input":{"$from":"later"},"output":"x"}]})"),
       "input references unknown step: later"},
      {sealed(R"({"mode":"starlark","script":"x = 1"})"),
       "the recipe vocabulary is not built into this addon yet"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    events.clear();
    // Each case has its own notebook and key with the same number. This keeps a row or recipe of
    // one case out of the next and allows "run-1" each time.
    const std::string nb = new_notebook(fmt::format("nb{}", n));
    const std::string key = fmt::format("k{}", n++);
    // publish_catalog stores the bundle as given, which is what lets the wrong seal reach the run.
    publish_catalog(c.bundle, key);
    try {
      run_with_tools(request(nb, key));
      ADD_FAILURE() << "completed";
    } catch (const sdk::SdkError& e) {
      EXPECT_EQ(e.kind(), sdk::SdkErrorKind::WorkflowRun);
      // Only the thrown error has the prefix "workflow run failed: ". The row and the event carry
      // the bare message.
      EXPECT_EQ(e.message(), "workflow run failed: " + c.message);
    }
    EXPECT_EQ(row(nb).status, "error");
    EXPECT_EQ(row(nb).error, c.message);
    // The first event is the running status, so the failure adds exactly one more.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], fmt::format(R"({{"error":{},"runId":"run-1","type":"workflow:error"}})",
                                     json::to_string(json::Value(c.message))));
    EXPECT_TRUE(artifacts(nb).empty());
  }
  // Even the good first step before the unknown tool was not run, so tool names are checked before
  // the first step starts.
  EXPECT_EQ(count_calls, 0);
}

// An exit is recognised by the type of the exception and not by its words, since a tool's error
// text may quote a page that contains the same sentence.
TEST_F(RecipeRunTest, ExitCancelsTheRunButAQuotedExitSentenceDoesNot) {
  const std::string bundle = R"({"steps":[{"id":"a","tool":"count","input":{"n":0},"output":"x"},
                                          {"id":"b","tool":"fail","input":null,"output":"y"}]})";
  publish_local(bundle, "k");

  const std::string nb = new_notebook("exit");
  failure = [] { return std::make_exception_ptr(RecipeRunExit()); };
  const RecipeRunResult cancelled = run_with_tools(request(nb, "k"));
  EXPECT_TRUE(cancelled.cancelled);
  // Step "a" had finished, but a cancelled run reports no outputs and zero completed steps. Its
  // artifact still stays in the notebook, as the check for one artifact below shows.
  EXPECT_TRUE(cancelled.outputs.empty());
  EXPECT_NE(recipe_run_result_json(cancelled).find(R"("completedSteps":0,)"), std::string::npos);
  EXPECT_EQ(row(nb).status, "cancelled");
  // Cancelling is not a failure: the row has no error text, and the closing event is
  // workflow:cancelled in place of workflow:error.
  EXPECT_EQ(row(nb).error, std::nullopt);
  EXPECT_EQ(
      events,
      (std::vector<std::string>{
          R"({"currentStepId":null,"runId":"run-1","status":"running","stepLabel":null,"type":"workflow:status"})",
          R"({"runId":"run-1","type":"workflow:cancelled"})"}));
  EXPECT_EQ(artifacts(nb).size(), 1u);

  events.clear();
  const std::string quoted = new_notebook("quoted");
  // The same sentence inside an ordinary tool error must end the run as an error.
  failure = [] {
    return std::make_exception_ptr(RecipeError(
        RecipeErrorKind::Tool, "page said: stopped: the person running this recipe chose Exit"));
  };
  EXPECT_THROW(run_with_tools(request(quoted, "k")), sdk::SdkError);
  EXPECT_EQ(row(quoted).status, "error");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[1].find("workflow:error"), std::string::npos);
}

TEST_F(RecipeRunTest, CeilingMetDuringTheRunIsTheRunsError) {
  publish_local(R"({"steps":[{"id":"b","tool":"fail","input":null,"output":"y"}]})", "k");
  // The {} is filled with the notebook id later, as each case gets a new notebook.
  const std::string ceiling =
      "notebook \"{}\" reached its permanent token limit (output: "
      "25000000 of 25000000); no further model calls will run for this "
      "notebook";
  struct Case {
    bool crosses;  // the tool's calls take the notebook over its ceiling
    std::function<std::exception_ptr()> error;
    std::string message;  // with {} for the notebook id
  };
  // In the first case the tool takes the notebook to its limit and then fails with "boom": the
  // ceiling becomes the run's error and "boom" is kept as the underlying cause. In the second the
  // tool throws a ceiling error about another notebook, whose message is passed on unchanged.
  const Case cases[] = {
      {true, [] { return std::make_exception_ptr(RecipeError(RecipeErrorKind::Tool, "boom")); },
       ceiling + " (underlying: boom)"},
      {false,
       [] {
         return std::make_exception_ptr(inference::InferenceError::spend_ceiling(
             {"elsewhere", "input", 50'000'000, 50'000'000}));
       },
       "notebook \"elsewhere\" reached its permanent token limit (input: 50000000 of 50000000); "
       "no further model calls will run for this notebook"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string nb = new_notebook(fmt::format("nb{}", n++));
    // The function refers to this turn's `nb` and `c`, so it has to be set anew in each turn and
    // must not be called after it. The tokens are added inside the step because a notebook already
    // at its limit would be refused before the run began.
    failure = [&] {
      if (c.crosses) notebook_db(nb).add_notebook_lifetime_tokens({0, 25'000'000, 0, 0});
      return c.error();
    };
    // fmt::runtime is needed because the pattern is not a compile-time constant. The second
    // message has no {}, and fmt ignores the unused argument.
    const std::string message = fmt::format(fmt::runtime(c.message), nb);
    try {
      run_with_tools(request(nb, "k"));
      ADD_FAILURE() << "completed";
    } catch (const sdk::SdkError& e) {
      EXPECT_EQ(e.kind(), sdk::SdkErrorKind::NotebookTokenCeiling);
    }
    EXPECT_EQ(row(nb).error, message);
  }
}

TEST_F(RecipeRunTest, RowThatCannotBeSetCompletedEndsAsErrorWithAnErrorEvent) {
  const std::string nb = new_notebook();
  publish_local(R"({"steps":[{"id":"a","tool":"count","input":{"n":0},"output":"x"}]})", "k");
  {
    // The trigger is added through a separate connection, and the block closes it before the run
    // begins.
    const std::string path = notebooks::open_run_notebook(*kit, nb).value().db_path;
    sqlite::Connection db = sqlite::Connection::open(path);
    // Only the change to 'completed' is refused. The row can still be created and later set to
    // 'error', which is the path under test.
    db.execute_batch(
        "CREATE TRIGGER refuse_completed BEFORE UPDATE OF status ON workflow_runs "
        "WHEN NEW.status = 'completed' BEGIN SELECT RAISE(ABORT, 'completion refused'); END;");
  }
  std::string message;
  try {
    run_with_tools(request(nb, "k"));
    ADD_FAILURE() << "completed";
  } catch (const sdk::SdkError& e) {
    // The failure keeps its store kind; it is not turned into a WorkflowRun error like a failing
    // step.
    EXPECT_EQ(e.kind(), sdk::SdkErrorKind::Store);
    message = e.message();
  }
  EXPECT_NE(message.find("completion refused"), std::string::npos) << message;
  EXPECT_EQ(row(nb).status, "error");
  EXPECT_EQ(row(nb).error, message);
  // Status, artifact, step-complete and error. There is no workflow:complete, so that event must
  // not be sent before the row has been set to completed.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_NE(events[1].find("workflow:artifact"), std::string::npos);
  EXPECT_NE(events[2].find("workflow:step-complete"), std::string::npos);
  EXPECT_EQ(events[3], fmt::format(R"({{"error":{},"runId":"run-1","type":"workflow:error"}})",
                                   json::to_string(json::Value(message))));
}

TEST_F(RecipeRunTest, HostRunsTheRecipeSilentlyInItsScope) {
  const std::string nb = new_notebook();
  publish_local(R"({"steps":[]})", "empty");
  const std::shared_ptr<chat::ChatHost> host_owner =
      chat_host::make_kit_host(kit, nullptr, nullptr);
  chat::ChatHost& host = *host_owner;
  // The recipe exists, so the refusal comes from the absent runner. The later check for exactly
  // one row also shows that this attempt left none.
  EXPECT_THROW(host.service<recipe_check::RecipeRunHost>().host_run_recipe(
                   nb, "empty", std::nullopt, std::nullopt, json::Value(), {}),
               chat::HostError);  // no runner installed yet
  // The runner is installed on the kit, and the host made before this call finds it as well.
  install_host_recipe_runner(*kit);
  const json::Value outcome = host.service<recipe_check::RecipeRunHost>().host_run_recipe(
      nb, "empty", std::nullopt, std::nullopt, json::Value(), {});
  // A recipe without steps is a valid run: it completes with zero steps.
  EXPECT_EQ(outcome.as_object()->at("completedSteps").as_u64(), 0u);
  EXPECT_EQ(outcome.as_object()->at("cancelled").as_bool(), false);
  const std::vector<notebook_file::WorkflowRun> runs = notebook_db(nb).select_workflow_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, "completed");

  // The scope belongs to another notebook, so a run in `nb` is outside what this conversation may
  // use.
  auto scope = std::make_shared<chat::ConversationScope>();
  scope->own_notebook = "elsewhere";
  const std::shared_ptr<chat::ChatHost> scoped_owner =
      chat_host::make_kit_host(kit, nullptr, scope);
  chat::ChatHost& scoped = *scoped_owner;
  try {
    scoped.service<recipe_check::RecipeRunHost>().host_run_recipe_with_values(
        nb, "empty", json::Value::object(), {});
    ADD_FAILURE() << "ran";
  } catch (const chat::HostError& e) {
    EXPECT_EQ(e.message(),
              fmt::format("Notebook \"{}\" is not available in this conversation.", nb));
  }
  // Still the one row from the run above: the scope is checked before a row is made.
  EXPECT_EQ(notebook_db(nb).select_workflow_runs().size(), 1u);
}

TEST_F(RecipeRunTest, AnUnreadableRecipeListIsTheCatalogErrorToTheFamilyAndTheHost) {
  const std::string nb = new_notebook();
  {
    // Dropping the table through a second connection leaves the kit's catalog store open but makes
    // reading its recipes fail.
    auto sql =
        sqlite::Connection::open(sdk::require_catalog_db(kit->stores().catalog).path().string());
    sql.execute_batch("DROP TABLE recipes");
  }
  constexpr const dispatch::FamilyTable* kFamilies[] = {&kRunsFamily};
  // Streamed events are discarded; the test judges only the final reply.
  const dispatch::FacadeReply reply = dispatch::route_stream(
      kFamilies, *kit, "runs.executeRecipe",
      fmt::format(R"({{"runId":"run-1","notebookId":"{}","recipeKey":"any"}})", nb),
      [](std::string) {});
  ASSERT_FALSE(reply.ok());
  const sdk::SdkError* error = reply.error().sdk_error();
  // A null pointer would mean the reply's error is not a kit error. The test then stops here,
  // before the pointer is used, and prints the rejection text.
  ASSERT_NE(error, nullptr) << reply.error().rejection_message();
  EXPECT_EQ(error->kind(), sdk::SdkErrorKind::Catalog);
  EXPECT_TRUE(reply.error().rejection_message().starts_with("catalog error: "))
      << reply.error().rejection_message();

  // The chat host's runner keeps the kit error as the cause of the host error.
  install_host_recipe_runner(*kit);
  const std::shared_ptr<chat::ChatHost> host_owner =
      chat_host::make_kit_host(kit, nullptr, nullptr);
  chat::ChatHost& host = *host_owner;
  try {
    host.service<recipe_check::RecipeRunHost>().host_run_recipe(nb, "any", std::nullopt,
                                                                std::nullopt, json::Value(), {});
    ADD_FAILURE() << "ran";
  } catch (const chat::HostError& e) {
    // The kit error is looked up along the chain of causes, so a caller that catches HostError can
    // still read the kind of the original failure.
    const auto* cause = find_in_chain<sdk::SdkError>(e);
    ASSERT_NE(cause, nullptr) << chain_text(e);
    EXPECT_EQ(cause->kind(), sdk::SdkErrorKind::Catalog);
    EXPECT_EQ(e.message(), cause->what());
  }
  // Neither the family call nor the host call got as far as a run row.
  EXPECT_TRUE(notebook_db(nb).select_workflow_runs().empty());
}

TEST_F(RecipeRunTest, ARunRowThatCannotBeRecordedIsTheStoreErrorToTheFamilyAndTheHost) {
  const std::string nb = new_notebook();
  publish_local(R"({"steps":[]})", "empty");
  {
    const std::string path = notebooks::open_run_notebook(*kit, nb).value().db_path;
    sqlite::Connection db = sqlite::Connection::open(path);
    // The trigger refuses the insert itself, so the run fails before it has a row that could be
    // set to error.
    db.execute_batch(
        "CREATE TRIGGER refuse_runs BEFORE INSERT ON workflow_runs "
        "BEGIN SELECT RAISE(ABORT, 'run refused'); END;");
  }
  // Both routes must give this same text, with the prefixes of the notebook store and of its
  // storage in front of the trigger's message.
  const std::string expected = "notebook store error: storage error: run refused";
  constexpr const dispatch::FamilyTable* kFamilies[] = {&kRunsFamily};
  const dispatch::FacadeReply reply = dispatch::route_stream(
      kFamilies, *kit, "runs.executeRecipe",
      fmt::format(R"({{"runId":"run-1","notebookId":"{}","recipeKey":"empty"}})", nb),
      [](std::string) {});
  ASSERT_FALSE(reply.ok());
  const sdk::SdkError* error = reply.error().sdk_error();
  ASSERT_NE(error, nullptr) << reply.error().rejection_message();
  EXPECT_EQ(error->kind(), sdk::SdkErrorKind::Store);
  EXPECT_EQ(reply.error().rejection_message(), expected);

  install_host_recipe_runner(*kit);
  const std::shared_ptr<chat::ChatHost> host_owner =
      chat_host::make_kit_host(kit, nullptr, nullptr);
  try {
    host_owner->service<recipe_check::RecipeRunHost>().host_run_recipe(
        nb, "empty", std::nullopt, std::nullopt, json::Value(), {});
    ADD_FAILURE() << "ran";
  } catch (const chat::HostError& e) {
    const auto* cause = find_in_chain<sdk::SdkError>(e);
    ASSERT_NE(cause, nullptr) << chain_text(e);
    EXPECT_EQ(cause->kind(), sdk::SdkErrorKind::Store);
    // The host error repeats the kit error's text with no prefix of its own, and the kind stays
    // readable through the cause.
    EXPECT_EQ(e.message(), expected);
  }
}

}  // namespace
}  // namespace norva::recipe
