/*
 * Works on a notebook's file for one store operation at a time, and converts between work-queue
 * records and the store's rows. create_workflow_run and report_run_status both go through
 * on_notebook, which resolves the notebook, hands the file to a callback and translates its
 * errors. The other functions touch no storage: run_update and llm_call_row build store records,
 * and run_matches tests a run already in memory.
 */
#include "norva-work-queue/src/runs.hpp"

#include <exception>

#include "norva-notebook-file/src/db.hpp"
#include "norva-notebook-file/src/error.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::work_queue {

namespace {

// Runs `body` on the notebook's file; the file's own errors become the kit's Store error.
template <class Body>
decltype(auto) on_notebook(sdk::NorvaKit& kit, std::string_view notebook_id, Body&& body) {
  // Resolving stays outside the try, so its errors reach the caller as thrown; only a
  // NotebookDbError raised while `body` works is wrapped.
  notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(kit, notebook_id);
  try {
    // The result is passed on as `body` gives it, so it must not refer into `db`, which is
    // destroyed on return.
    return body(db);
  } catch (const notebook_file::NotebookDbError&) {
    throw sdk::SdkError::wrap(sdk::SdkErrorKind::Store, std::current_exception());
  }
}

}  // namespace

notebook_file::WorkflowRun create_workflow_run(sdk::NorvaKit& kit, std::string_view notebook_id,
                                               const CreateWorkflowRunInput& input) {
  notebook_file::NewWorkflowRun run{
      .id = input.id,
      .notebook_id = std::string(notebook_id),
      .workflow_id = input.workflow_id,
      .created_at =
          input.created_at ? *input.created_at : platform::format_utc_millis(kit.env().now()),
      .provenance = input.provenance};
  return on_notebook(kit, notebook_id,
                     [&](notebook_file::NotebookDb& db) { return db.insert_workflow_run(run); });
}

void report_run_status(sdk::NorvaKit& kit, std::string_view notebook_id, std::string_view run_id,
                       const notebook_file::WorkflowRunUpdate& update) {
  on_notebook(kit, notebook_id, [&](notebook_file::NotebookDb& db) {
    db.update_workflow_run(run_id, update, platform::format_utc_millis(kit.env().now()));
  });
}

notebook_file::WorkflowRunUpdate run_update(const WorkflowRunStatusUpdate& update) {
  notebook_file::WorkflowRunUpdate out;
  if (update.status) out.status = std::string(sdk::to_text(*update.status));
  // A field the call left out is skipped here, so an update without it cannot clear what the run
  // already holds.
  if (update.current_step_id) out.current_step_id.emplace(update.current_step_id);
  if (update.error) out.error.emplace(update.error);
  if (update.result) out.result.emplace(update.result);
  return out;
}

bool run_matches(const WorkflowRunQuery& query, const notebook_file::WorkflowRun& run) {
  // An absent filter passes, so an empty query matches every run; filters that are present must
  // all hold.
  return (!query.notebook_id || run.notebook_id == *query.notebook_id) &&
         (!query.workflow_id || run.workflow_id == *query.workflow_id) &&
         (!query.status || run.status == sdk::to_text(*query.status));
}

notebook_file::WorkflowRunStepLlmCall llm_call_row(const WorkflowRunStepLlmCallRecord& call) {
  notebook_file::WorkflowRunStepLlmCall row;
  row.id = call.id;
  row.workflow_run_step_message_id = call.message_id;
  row.provider = call.provider;
  row.model = call.model;
  row.call_kind = call.call_kind;
  row.tokens = {call.input_tokens, call.output_tokens, call.cache_read_tokens,
                call.cache_write_tokens};
  row.latency_ms = call.latency_ms;
  row.error = call.error;
  row.started_at = call.started_at;
  row.completed_at = call.completed_at;
  row.created_at = call.created_at;
  return row;
}

}  // namespace norva::work_queue
