// Model-call records, of workflow steps and of other work on the notebook, and the token
// counters they feed.
#include "norva-error/src/no_destructor.hpp"
#include "norva-notebook-file/src/db_internal.hpp"

namespace norva::notebook_file {

using sqlite::Connection;
using sqlite::Statement;

namespace {

// The order is shared with the indices in read_call; insert_llm_call lists the same columns in the
// same order.
constexpr std::string_view kCallColumns =
    "SELECT id, workflow_run_id, workflow_run_step_id, workflow_run_step_message_id, "
    "notebook_id, source, provider, model, call_kind, input_tokens, output_tokens, "
    "cache_read_tokens, cache_write_tokens, images, latency_ms, error, started_at, completed_at, "
    "created_at FROM workflow_run_step_llm_calls";

// The three workflow links are optional, because calls made outside a workflow store NULL there.
WorkflowRunStepLlmCall read_call(const Statement& s) {
  WorkflowRunStepLlmCall call;
  call.id = s.text(0);
  call.workflow_run_id = s.optional_text(1);
  call.workflow_run_step_id = s.optional_text(2);
  call.workflow_run_step_message_id = s.optional_text(3);
  call.notebook_id = s.text(4);
  call.source = s.text(5);
  call.provider = s.text(6);
  call.model = s.text(7);
  call.call_kind = s.text(8);
  // The braces fill TokenTotals by position: input, output, cache read, cache write.
  // sum_llm_call_tokens relies on the same order.
  call.tokens = {s.int64(9), s.int64(10), s.int64(11), s.int64(12)};
  call.images = s.int64(13);
  call.latency_ms = s.optional_int64(14);
  call.error = s.optional_text(15);
  call.started_at = s.text(16);
  call.completed_at = s.optional_text(17);
  call.created_at = s.text(18);
  return call;
}

std::string call_query(std::string_view tail) {
  return std::string(kCallColumns) + std::string(tail);
}

}  // namespace

// Stores the row alone and leaves the token counters untouched. The two record functions below
// pair it with the counter updates; calling it directly makes the counters lag behind the rows.
void NotebookDb::insert_llm_call(const WorkflowRunStepLlmCall& call) {
  run([&](Connection& c) {
    c.execute(
        "INSERT INTO workflow_run_step_llm_calls (id, workflow_run_id, workflow_run_step_id, "
        "workflow_run_step_message_id, notebook_id, source, provider, model, call_kind, "
        "input_tokens, output_tokens, cache_read_tokens, cache_write_tokens, images, latency_ms, "
        "error, started_at, completed_at, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
        "?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)",
        call.id, call.workflow_run_id, call.workflow_run_step_id, call.workflow_run_step_message_id,
        call.notebook_id, call.source, call.provider, call.model, call.call_kind,
        call.tokens.input_tokens, call.tokens.output_tokens, call.tokens.cache_read_tokens,
        call.tokens.cache_write_tokens, call.images, call.latency_ms, call.error, call.started_at,
        call.completed_at, call.created_at);
  });
}

// Takes the call by value because its run, step and notebook ids are overwritten before it is
// stored. The result is what add_notebook_lifetime_tokens returned; false does not undo the other
// writes, as the commit follows either way.
bool NotebookDb::record_workflow_llm_call(std::string_view run_id, std::string_view step_id,
                                          WorkflowRunStepLlmCall call) {
  return run([&](Connection& c, NotebookDb& scope) {
    // One transaction: the call row and all three counter sets are updated together or not at all.
    sqlite::WriteTransaction transaction(c);
    const std::string row_id = workflow_run_step_row_id(run_id, step_id);
    // Must come first: it supplies the step and notebook ids used below. A step that does not
    // exist yet is created with the start of the call as its creation time.
    const auto step = scope.ensure_workflow_run_step(run_id, step_id, row_id, call.started_at);
    if (!step) throw NotebookDbError::workflow_run_missing(std::string(run_id));
    call.workflow_run_id = std::string(run_id);
    call.workflow_run_step_id = step->step_row_id;
    call.notebook_id = step->notebook_id;
    scope.insert_llm_call(call);
    // A call without a completion time falls back to its creation time. Step and run receive the
    // same value, so their updated_at agree after this.
    const std::string& time_of_change = call.completed_at ? *call.completed_at : call.created_at;
    scope.add_workflow_run_step_tokens(step->step_row_id, call.tokens, time_of_change);
    scope.add_workflow_run_tokens(run_id, call.tokens, time_of_change);
    const bool counted = scope.add_notebook_lifetime_tokens(call.tokens);
    transaction.commit();
    return counted;
  });
}

// For calls that belong to no workflow run. The links are cleared whatever the caller put there,
// the notebook id is taken as given, and of the counters only the lifetime one is advanced.
bool NotebookDb::record_notebook_llm_call(WorkflowRunStepLlmCall call) {
  return run([&](Connection& c, NotebookDb& scope) {
    sqlite::WriteTransaction transaction(c);
    call.workflow_run_id.reset();
    call.workflow_run_step_id.reset();
    call.workflow_run_step_message_id.reset();
    scope.insert_llm_call(call);
    const bool counted = scope.add_notebook_lifetime_tokens(call.tokens);
    transaction.commit();
    return counted;
  });
}

std::vector<WorkflowRunStepLlmCall> NotebookDb::select_llm_calls_of_run(std::string_view run_id) {
  // Ordered by start, then by creation time for calls started together. Calls outside a workflow
  // have a NULL run id, which equals nothing, so they do not appear here.
  static const NoDestructor<std::string> sql(
      call_query(" WHERE workflow_run_id = ?1 ORDER BY started_at, created_at"));
  return run([&](Connection& c) { return c.query_rows(*sql, read_call, run_id); });
}

std::vector<WorkflowRunStepLlmCall> NotebookDb::select_llm_calls_of_notebook(
    std::string_view notebook_id) {
  // Includes the calls of workflow runs as well as those recorded without one, since both kinds
  // carry a notebook id.
  static const NoDestructor<std::string> sql(
      call_query(" WHERE notebook_id = ?1 ORDER BY started_at, created_at"));
  return run([&](Connection& c) { return c.query_rows(*sql, read_call, notebook_id); });
}

TokenTotals NotebookDb::sum_llm_call_tokens() {
  return run([&](Connection& c) {
    // An aggregate without GROUP BY returns one row even for an empty table, so the dereference
    // holds; its SUMs are then NULL, and COALESCE makes them 0. There is no filter by notebook.
    return *c.query_row(
        "SELECT COALESCE(SUM(input_tokens), 0), COALESCE(SUM(output_tokens), 0), "
        "COALESCE(SUM(cache_read_tokens), 0), COALESCE(SUM(cache_write_tokens), 0) FROM "
        "workflow_run_step_llm_calls",
        [](const Statement& s) {
          return TokenTotals{s.int64(0), s.int64(1), s.int64(2), s.int64(3)};
        });
  });
}

TokenTotals NotebookDb::load_notebook_token_totals() {
  return run([&](Connection& c, NotebookDb& scope) {
    // One read transaction covers the lookup and the fallback, so a call recorded by another
    // connection in between cannot leave the two reads looking at different states.
    sqlite::ReadTransaction snapshot(c);
    TokenTotals totals;
    // The stored lifetime counter takes precedence when there is one; otherwise the totals are
    // added up from the call rows.
    if (auto lifetime = scope.select_notebook_lifetime_tokens()) {
      totals = *lifetime;
    } else {
      totals = scope.sum_llm_call_tokens();
    }
    snapshot.commit();
    return totals;
  });
}

}  // namespace norva::notebook_file
