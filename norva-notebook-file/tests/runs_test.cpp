// Runs with their steps, messages and model calls, and how each is written as JSON.
#include <gtest/gtest.h>

#include "norva-json/src/record.hpp"
#include "norva-notebook-file/tests/fixture.hpp"

namespace norva::notebook_file {
namespace {

using testing::NotebookTest;

// Opens the notebook database in the constructor, so every test starts with `db` ready. The meta
// row and runs are not there yet: a test adds them itself with add_meta and add_run, and some
// tests depend on leaving the meta row out.
class RunsTest : public NotebookTest {
 protected:
  RunsTest() { open(); }

  // Builds a model call whose notebook, provider, model and kind are fixed, so a test varies only
  // what it checks. The run and step ids are left unset, because record_workflow_llm_call takes
  // them as arguments of its own and fills them in on the stored row.
  static WorkflowRunStepLlmCall call(std::string id, TokenTotals tokens, std::string started_at,
                                     std::optional<std::string> completed_at,
                                     std::string created_at, std::string source = "workflow") {
    WorkflowRunStepLlmCall c;
    c.id = std::move(id);
    c.notebook_id = "nb1";
    c.source = std::move(source);
    c.provider = "anthropic";
    c.model = "model-1";
    c.call_kind = "complete";
    c.tokens = tokens;
    c.started_at = std::move(started_at);
    c.completed_at = std::move(completed_at);
    c.created_at = std::move(created_at);
    return c;
  }
  // Finds the row through the id made from run and step, "r1" and "extract" giving "r1:extract:1".
  // The optional is dereferenced unchecked, so this is only for steps that must exist; a check for
  // absence calls select_workflow_run_step directly.
  WorkflowRunStep step(const std::string& run, const std::string& step_id) {
    return *db->select_workflow_run_step(workflow_run_step_row_id(run, step_id));
  }
  // The body must use "nope" as its run id, since both the message and the detail are compared
  // with that name. An exception of another type is not caught here and fails the test.
  void expect_missing_run(const std::function<void()>& body) {
    try {
      body();
      ADD_FAILURE() << "no error for a missing run";
    } catch (const NotebookDbError& e) {
      EXPECT_EQ(e.kind(), NotebookDbErrorKind::WorkflowRunMissing);
      EXPECT_STREQ(e.what(), "workflow run nope not found");
      EXPECT_EQ(e.detail(), "nope");
    }
  }
};

TEST_F(RunsTest, RunsAreCreatedUpdatedAndListedNewestFirst) {
  WorkflowRunProvenance provenance;
  provenance.product_id = "prod";
  // Set only to see it dropped: the product id comes back from the insert, the provenance's
  // workflow id comes back empty.
  provenance.workflow_id = "not kept";
  provenance.institution_config_hash = "hash";
  const WorkflowRun created =
      db->insert_workflow_run({"r1", "nb1", "wf", "2026-01-01T00:00:00.000Z", provenance});
  EXPECT_EQ(created.status, "pending");
  EXPECT_EQ(created.provenance.product_id, "prod");
  EXPECT_EQ(created.provenance.workflow_id, std::nullopt);
  EXPECT_EQ(db->select_workflow_run("r1"), created);
  add_run("r2", "2026-01-02T00:00:00.000Z");
  // An id already in use is refused with an error, so an insert can't silently replace a run.
  EXPECT_THROW(add_run("r1"), NotebookDbError);

  // A pending run already counts as active; neither run has been started at this point.
  EXPECT_TRUE(db->has_active_workflow_run());
  // In an update, a field left out keeps its column, while a field given as an empty optional
  // clears it. The second call clears the step "s1" and sets the error "boom", the third clears
  // that error, and the status and result from this first call outlive both.
  db->update_workflow_run("r1",
                          {.status = "running",
                           .current_step_id = std::optional<std::string>("s1"),
                           .result = std::optional<std::string>(R"({"ok":true})")},
                          "2026-01-03T00:00:00.000Z");
  db->update_workflow_run("r1",
                          {.current_step_id = std::optional<std::string>(),
                           .error = std::optional<std::string>("boom")},
                          "2026-01-04T00:00:00.000Z");
  db->update_workflow_run("r1", {.error = std::optional<std::string>()},
                          "2026-01-05T00:00:00.000Z");
  const WorkflowRun r1 = *db->select_workflow_run("r1");
  EXPECT_EQ(r1.status, "running");
  EXPECT_EQ(r1.current_step_id, std::nullopt);
  EXPECT_EQ(r1.error, std::nullopt);
  EXPECT_EQ(r1.result, R"({"ok":true})");
  EXPECT_EQ(r1.updated_at, "2026-01-05T00:00:00.000Z");
  db->update_workflow_run("nope", {.status = "error"}, "t");  // no row, no error

  // The amounts are added to the stored totals, not written over them: the cache write count goes
  // 0, 4, 8.
  db->add_workflow_run_tokens("r1", {1, 2, 3, 4}, "2026-01-06T00:00:00.000Z");
  db->add_workflow_run_tokens("r1", {1, 2, 3, 4}, "2026-01-07T00:00:00.000Z");
  EXPECT_EQ(db->select_workflow_run("r1")->total_cache_write_tokens, 8);

  // r1 was updated last but r2 was created a day later, so r2 coming first shows that the order
  // follows creation and not the last change.
  std::vector<std::string> order;
  for (const auto& run : db->select_workflow_runs()) order.push_back(run.id);
  EXPECT_EQ(order, (std::vector<std::string>{"r2", "r1"}));

  // Both runs have to change in each round, since a single active one would keep the answer true.
  // Before the first round r1 is running and r2 has not been started.
  for (const char* status : {"paused", "completed", "error", "cancelled"}) {
    db->update_workflow_run("r1", {.status = status}, "t");
    db->update_workflow_run("r2", {.status = status}, "t");
    EXPECT_FALSE(db->has_active_workflow_run()) << status;
  }
}

// Starting, completing or failing a step creates its row when there is none, so callers need no
// separate insert. Later calls for the same step work on that one row.
TEST_F(RunsTest, StepsAreCreatedOnFirstUseInOrder) {
  add_run("r1");
  db->start_workflow_run_step("r1", "extract", "2026-01-01T00:00:01.000Z");
  // Completes a step that was never started. The row is made on the spot, with a completion time
  // and no start time.
  db->complete_workflow_run_step("r1", "review", "2026-01-01T00:00:02.000Z");
  db->start_workflow_run_step("r1", "extract", "2026-01-01T00:00:03.000Z");

  const WorkflowRunStep extract = step("r1", "extract");
  // The id joins the run id, the step id and a final 1, which equals the attempt number checked
  // further down.
  EXPECT_EQ(extract.id, "r1:extract:1");
  EXPECT_EQ(extract.sequence_index, 0);
  EXPECT_EQ(extract.status, "running");
  EXPECT_EQ(extract.started_at, "2026-01-01T00:00:01.000Z");  // the first start is kept
  EXPECT_EQ(extract.updated_at, "2026-01-01T00:00:03.000Z");
  EXPECT_EQ(extract.created_at, "2026-01-01T00:00:01.000Z");

  // Positions count from 0 in order of first use: extract came first and has 0, review has 1. The
  // second start of extract in between takes no new position.
  const WorkflowRunStep review = step("r1", "review");
  EXPECT_EQ(review.sequence_index, 1);
  EXPECT_EQ(review.status, "completed");
  EXPECT_EQ(review.started_at, std::nullopt);
  EXPECT_EQ(review.completed_at, "2026-01-01T00:00:02.000Z");

  // A failure stamps the completion time as well, so that field means the step ended, not that it
  // succeeded.
  db->fail_workflow_run_step("r1", "extract", "bad input", "2026-01-01T00:00:04.000Z");
  EXPECT_EQ(step("r1", "extract").error, "bad input");
  EXPECT_EQ(step("r1", "extract").completed_at, "2026-01-01T00:00:04.000Z");
  // Starting again after a failure clears both the error and the completion time. It reuses the
  // row: the attempt stays 1 and the id stays valid for messages and calls that refer to it.
  db->start_workflow_run_step("r1", "extract", "2026-01-01T00:00:05.000Z");
  EXPECT_EQ(step("r1", "extract").error, std::nullopt);
  EXPECT_EQ(step("r1", "extract").completed_at, std::nullopt);
  EXPECT_EQ(step("r1", "extract").attempt, 1);

  // For a step that exists, ensure returns its id together with the notebook id taken from the
  // run. The count of 2 that follows shows that no row was added.
  EXPECT_EQ(db->ensure_workflow_run_step("r1", "extract", "r1:extract:1", "t"),
            (EnsuredStep{"r1:extract:1", "nb1"}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM workflow_run_steps"), 2);

  // All three ways of writing a step refuse an unknown run, and the unchanged row count shows that
  // none of them leaves a step without a run behind.
  expect_missing_run([&] { db->start_workflow_run_step("nope", "s", "t"); });
  expect_missing_run([&] { db->complete_workflow_run_step("nope", "s", "t"); });
  expect_missing_run([&] { db->fail_workflow_run_step("nope", "s", "e", "t"); });
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM workflow_run_steps"), 2);
}

TEST_F(RunsTest, MessagesJoinTheirStep) {
  add_run("r1");
  // The two "ignored" values stand where the notebook id and step row id go. The stored message
  // carries the run's notebook and the step's real row id instead, so a caller can't attach a
  // message to the wrong ones.
  WorkflowRunStepMessage message{"m1",    "r1", "ignored", "ignored", "extract",
                                 "agent", 0,    "user",    "hello",   "2026-01-01T00:00:05.000Z"};
  const WorkflowRunStepMessage stored = db->append_workflow_run_step_message(message);
  EXPECT_EQ(stored.workflow_run_step_id, "r1:extract:1");
  EXPECT_EQ(stored.notebook_id, "nb1");
  // Appending a message creates the missing step as pending, not running, and uses the message's
  // creation time as the step's update time.
  EXPECT_EQ(step("r1", "extract").status, "pending");
  EXPECT_EQ(step("r1", "extract").updated_at, "2026-01-01T00:00:05.000Z");

  // m0 is added second and has the higher turn, but the earlier creation time. Its place before m1
  // in the list therefore can't come from insertion order or from the turn.
  message = {"m0",    "r1", "",         "",   "review",
             "agent", 1,    "tool-use", "{}", "2026-01-01T00:00:01.000Z"};
  db->append_workflow_run_step_message(message);
  std::vector<std::string> ids;
  // Without a step id the messages of the whole run come back, across steps; with one, only those
  // of that step.
  for (const auto& m : db->select_workflow_run_step_messages("r1", std::nullopt))
    ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"m0", "m1"}));
  EXPECT_EQ(db->select_workflow_run_step_messages("r1", "extract").size(), 1u);
  EXPECT_EQ(db->select_workflow_run_step_message("m1"), stored);

  // The message gets a fresh id so that the unknown run is the only thing wrong with it. A reused
  // id could fail for being a duplicate and hide what is tested.
  message.id = "m2";
  message.workflow_run_id = "nope";
  expect_missing_run([&] { db->append_workflow_run_step_message(message); });
  EXPECT_EQ(db->select_workflow_run_step_message("m2"), std::nullopt);

  EXPECT_EQ(
      json::to_json(stored),
      R"({"id":"m1","runId":"r1","stepId":"extract","agentId":"agent","turn":0,"role":"user",)"
      R"("content":"hello","createdAt":"2026-01-01T00:00:05.000Z"})");
  // Roles stored in the underscore form still leave with their hyphens.
  for (const auto& [stored_role, written] : {std::pair{"tool_use", "tool-use"},
                                             {"tool_result", "tool-result"},
                                             {"tool-use", "tool-use"}}) {
    // The role is changed on a copy in memory, so the hyphens checked here come from to_json and
    // not from the database.
    WorkflowRunStepMessage m = stored;
    m.role = stored_role;
    EXPECT_NE(json::to_json(m).find(std::string(R"("role":")") + written + "\""), std::string::npos)
        << stored_role;
  }
}

// One recorded call has to reach four places: the call row, the step's counters, the run's
// counters and the notebook's lifetime counters. The step itself is created by the first call.
TEST_F(RunsTest, WorkflowCallsFeedStepRunAndLifetimeCounters) {
  add_meta();
  // Starts the lifetime input count at 1000, so that adding to it can be told from overwriting:
  // 1000 + 100 + 50 gives the 1150 checked below, while the run and step reach only 150.
  db->add_notebook_lifetime_tokens({1000, 0, 0, 0});
  add_run("r1");
  db->record_workflow_llm_call("r1", "extract",
                               call("c1", {100, 10, 1, 2}, "2026-01-01T00:00:01.000Z",
                                    "2026-01-01T00:00:02.000Z", "2026-01-01T00:00:03.000Z"));
  db->record_workflow_llm_call("r1", "extract",
                               call("c2", {50, 5, 0, 0}, "2026-01-01T00:00:04.000Z", std::nullopt,
                                    "2026-01-01T00:00:06.000Z"));

  const WorkflowRunStep extract = step("r1", "extract");
  EXPECT_EQ(extract.llm_call_count, 2);
  EXPECT_EQ(extract.total_input_tokens, 150);
  EXPECT_EQ(extract.total_output_tokens, 15);
  EXPECT_EQ(extract.updated_at, "2026-01-01T00:00:06.000Z");  // no completion: created_at
  const WorkflowRun run = *db->select_workflow_run("r1");
  EXPECT_EQ(run.total_input_tokens, 150);
  EXPECT_EQ(run.updated_at, "2026-01-01T00:00:06.000Z");
  EXPECT_EQ(db->select_notebook_lifetime_tokens(), (TokenTotals{1150, 15, 1, 2}));

  const auto calls = db->select_llm_calls_of_run("r1");
  ASSERT_EQ(calls.size(), 2u);
  // These ids were not in the call that was passed in; the step id was filled in while recording.
  EXPECT_EQ(calls[0].workflow_run_step_id, "r1:extract:1");
  EXPECT_EQ(calls[0].notebook_id, "nb1");
  // Absent values are written as null and their keys stay. The notebook id and the source are not
  // part of this form.
  EXPECT_EQ(json::to_json(calls[1]),
            R"({"id":"c2","runId":"r1","workflowRunStepId":"r1:extract:1","messageId":null,)"
            R"("provider":"anthropic","model":"model-1","callKind":"complete","inputTokens":50,)"
            R"("outputTokens":5,"cacheReadTokens":0,"cacheWriteTokens":0,"latencyMs":null,)"
            R"("error":null,"startedAt":"2026-01-01T00:00:04.000Z","completedAt":null,)"
            R"("createdAt":"2026-01-01T00:00:06.000Z"})");

  // The call is refused before it leaves a trace: the notebook still has its two calls afterwards.
  expect_missing_run([&] {
    db->record_workflow_llm_call("nope", "s", call("c3", {1, 1, 1, 1}, "t", std::nullopt, "t"));
  });
  EXPECT_EQ(db->select_llm_calls_of_notebook("nb1").size(), 2u);
  // A repeated call id fails, and the step's input total stays at 150, not 151. Recording the same
  // call twice therefore can't count its tokens twice.
  EXPECT_THROW(db->record_workflow_llm_call("r1", "extract",
                                            call("c1", {1, 0, 0, 0}, "t", std::nullopt, "t")),
               NotebookDbError);
  EXPECT_EQ(step("r1", "extract").total_input_tokens, 150);
}

// Uses triggers that raise an error to stop the recording at a chosen write, then checks that the
// writes made before it are undone too.
TEST_F(RunsTest, CountersMoveTogetherOrNotAtAllWhenAWriteFailsHalfWay) {
  add_meta();
  add_run("r1");
  // Gives every counter a known value, one call and 10 input tokens, and creates the step before
  // any trigger exists.
  db->record_workflow_llm_call("r1", "extract", call("c1", {10, 0, 0, 0}, "t1", "t2", "t3"));
  // The run's counter update fails after the call row and the step's counters were written.
  raw().execute_batch(
      "CREATE TRIGGER fail_run_totals BEFORE UPDATE OF total_input_tokens ON workflow_runs BEGIN "
      "SELECT RAISE(ABORT, 'injected failure'); END");
  try {
    db->record_workflow_llm_call("r1", "extract", call("c2", {5, 0, 0, 0}, "t4", "t5", "t6"));
    FAIL() << "the injected failure did not fire";
  } catch (const NotebookDbError& e) {
    // The trigger's own text has to be in the message, which proves that the injected failure was
    // hit and not some other error.
    EXPECT_EQ(e.kind(), NotebookDbErrorKind::Sqlite);
    EXPECT_NE(std::string(e.what()).find("injected failure"), std::string::npos);
  }
  // Had the earlier writes survived, the step would show 2 calls and 15 tokens and the run would
  // list c2 as well. Everything still shows c1 alone.
  EXPECT_EQ(step("r1", "extract").llm_call_count, 1);
  EXPECT_EQ(step("r1", "extract").total_input_tokens, 10);
  EXPECT_EQ(db->select_workflow_run("r1")->total_input_tokens, 10);
  EXPECT_EQ(db->select_notebook_lifetime_tokens()->input_tokens, 10);
  EXPECT_EQ(db->select_llm_calls_of_run("r1").size(), 1u);

  // The same when the lifetime counters, the last write, fail.
  raw().execute_batch(
      "DROP TRIGGER fail_run_totals; CREATE TRIGGER fail_lifetime BEFORE UPDATE OF "
      "lifetime_input_tokens ON notebook_meta BEGIN SELECT RAISE(ABORT, 'injected'); END");
  // c3 names a step that does not exist yet, so the step row made during the call must vanish as
  // well. The run's update now succeeds before the lifetime update fails, and is rolled back from
  // 15 to 10.
  EXPECT_THROW(
      db->record_workflow_llm_call("r1", "new-step", call("c3", {5, 0, 0, 0}, "t", "t", "t")),
      NotebookDbError);
  EXPECT_EQ(db->select_workflow_run("r1")->total_input_tokens, 10);
  EXPECT_EQ(db->select_workflow_run_step(workflow_run_step_row_id("r1", "new-step")), std::nullopt);
  // A call outside any run raises the same lifetime counters and hits the same trigger. Its row
  // must go too, which leaves c1 as the notebook's only call.
  EXPECT_THROW(db->record_notebook_llm_call(call("c4", {5, 0, 0, 0}, "t", "t", "t", "chat")),
               NotebookDbError);
  EXPECT_EQ(db->select_llm_calls_of_notebook("nb1").size(), 1u);
}

TEST_F(RunsTest, NotebookCallsRaiseOnlyTheLifetimeCounters) {
  // Without a meta row the call is still recorded; the caller learns the counters stood still.
  EXPECT_FALSE(db->record_notebook_llm_call(call("n0", {1, 0, 0, 0}, "t0", std::nullopt, "t0")));
  EXPECT_EQ(db->select_llm_calls_of_notebook("nb1").size(), 1u);
  // Removes n0's row, so that the single call expected below can only be n1.
  raw().execute("DELETE FROM workflow_run_step_llm_calls");
  add_meta();
  add_run("r1");
  WorkflowRunStepLlmCall c = call("n1", {7, 1, 0, 0}, "t", std::nullopt, "t", "processing");
  c.workflow_run_id = "r1";  // ignored: a notebook call belongs to no run
  c.images = 3;
  // With a meta row present the result turns true: the counters were raised along with the insert.
  EXPECT_TRUE(db->record_notebook_llm_call(c));
  EXPECT_EQ(db->select_notebook_lifetime_tokens(), (TokenTotals{7, 1, 0, 0}));
  // Although the call named r1, that run's counters don't move, and looking calls up by run finds
  // nothing.
  EXPECT_EQ(db->select_workflow_run("r1")->total_input_tokens, 0);
  const auto calls = db->select_llm_calls_of_notebook("nb1");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].workflow_run_id, std::nullopt);
  EXPECT_EQ(calls[0].source, "processing");
  EXPECT_EQ(calls[0].images, 3);
  EXPECT_TRUE(db->select_llm_calls_of_run("r1").empty());
}

// insert_llm_call stores only the row and raises no counter, which lets the stored counters and
// the sum over the rows differ here.
TEST_F(RunsTest, TokenTotalsComeFromTheMetaRowWhenThereIsOne) {
  db->insert_llm_call(call("c1", {3, 4, 5, 6}, "t", std::nullopt, "t"));
  db->insert_llm_call(call("c2", {1, 1, 1, 1}, "t", std::nullopt, "t"));
  EXPECT_EQ(db->sum_llm_call_tokens(), (TokenTotals{4, 5, 6, 7}));
  // Without a meta row the totals fall back to the sum over the call rows: 3 + 1 = 4 for input,
  // and likewise for the rest.
  EXPECT_EQ(db->load_notebook_token_totals(), (TokenTotals{4, 5, 6, 7}));
  add_meta();
  db->add_notebook_lifetime_tokens({100, 0, 0, 0});
  // Once the meta row exists its counters are taken as they are. The result is 100, not 104, so
  // the rows are not added on top.
  EXPECT_EQ(db->load_notebook_token_totals(), (TokenTotals{100, 0, 0, 0}));
}

// Needs no database: the records are built by hand and compared as exact text, so the order of the
// keys is tested too.
TEST(RunRecords, JsonFormsKeepTheirKeysAndNulls) {
  WorkflowRun run;
  run.id = "r1";
  run.workflow_id = "wf";
  run.status = "cancelled";
  run.created_at = "c";
  run.updated_at = "u";
  // Every provenance key is written even when nothing is set, so a reader can count on the keys
  // being there.
  const std::string provenance =
      R"("provenance":{"productId":null,"productKey":null,"workflowId":null,"workflowKey":null,)"
      R"("bundleVersion":null,"bundleHash":null,"workflowSnapshotId":null,"institutionId":null,)"
      R"("institutionConfigVersion":null,"institutionConfigHash":null})";
  const std::string head =
      R"({"id":"r1","workflowId":"wf","status":"cancelled","currentStepId":null,"error":null,)"
      R"("createdAt":"c","updatedAt":"u","totalInputTokens":0,"totalOutputTokens":0,)"
      R"("totalCacheReadTokens":0,"totalCacheWriteTokens":0,)";
  // An unset result leaves its key out altogether, unlike the step id and the error, which are
  // written as null.
  EXPECT_EQ(json::to_json(run), head + provenance + "}");

  // A result that is valid JSON is embedded as a value, not as a quoted string. Its keys come out
  // sorted, "a" before "z", and 1.50 keeps its final zero.
  run.result = R"({"z":1.50,"a":[1]})";
  EXPECT_EQ(json::to_json(run), head + provenance + R"(,"result":{"a":[1],"z":1.50}})");
  // Text that does not parse is written as a JSON string, so a malformed result can't break the
  // document around it.
  run.result = "not json";
  EXPECT_EQ(json::to_json(run), head + provenance + R"(,"result":"not json"})");

  // Provenance as runs.create gives it: keys optional, unknown keys skipped.
  const auto read = json::parse_params<WorkflowRunProvenance>(R"({"productKey":"k","extra":1})");
  EXPECT_EQ(read.product_key, "k");
  EXPECT_EQ(read.product_id, std::nullopt);
}

}  // namespace
}  // namespace norva::notebook_file
