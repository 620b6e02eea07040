// Workflow runs of the notebook.
#include "norva-error/src/no_destructor.hpp"
#include "norva-notebook-file/src/db_internal.hpp"

namespace norva::notebook_file {

using sqlite::Connection;
using sqlite::Statement;

namespace {

// read_run fetches these columns by position, so a column added, removed or moved here needs the
// same change to its indices. The INSERT below has its own column order, with result at the end.
constexpr std::string_view kRunColumns =
    "SELECT id, notebook_id, workflow_id, status, current_step_id, error, total_input_tokens, "
    "total_output_tokens, total_cache_read_tokens, total_cache_write_tokens, product_id, "
    "product_key, workflow_key, bundle_version, bundle_hash, workflow_snapshot_id, "
    "institution_id, institution_config_version, institution_config_hash, result, created_at, "
    "updated_at FROM workflow_runs";

// Columns that may be NULL go through optional_text, the others through text.
// provenance.workflow_id stays unset, because the table has no column for it.
WorkflowRun read_run(const Statement& s) {
  WorkflowRun run;
  run.id = s.text(0);
  run.notebook_id = s.text(1);
  run.workflow_id = s.text(2);
  run.status = s.text(3);
  run.current_step_id = s.optional_text(4);
  run.error = s.optional_text(5);
  run.total_input_tokens = s.int64(6);
  run.total_output_tokens = s.int64(7);
  run.total_cache_read_tokens = s.int64(8);
  run.total_cache_write_tokens = s.int64(9);
  WorkflowRunProvenance& p = run.provenance;
  p.product_id = s.optional_text(10);
  p.product_key = s.optional_text(11);
  p.workflow_key = s.optional_text(12);
  p.bundle_version = s.optional_text(13);
  p.bundle_hash = s.optional_text(14);
  p.workflow_snapshot_id = s.optional_text(15);
  p.institution_id = s.optional_text(16);
  p.institution_config_version = s.optional_text(17);
  p.institution_config_hash = s.optional_text(18);
  run.result = s.optional_text(19);
  run.created_at = s.text(20);
  run.updated_at = s.text(21);
  return run;
}

// The column list ends in the table name without a trailing space, so the tail must begin with
// one.
std::string run_query(std::string_view tail) {
  return std::string(kRunColumns) + std::string(tail);
}

}  // namespace

// The returned record is assembled here and not read back from the table. Its status, counters,
// error and result are not assigned, so the defaults of WorkflowRun have to agree with the
// literals in the INSERT: 'pending', zeros and NULL.
WorkflowRun NotebookDb::insert_workflow_run(const NewWorkflowRun& input) {
  WorkflowRun stored;
  stored.id = input.id;
  stored.notebook_id = input.notebook_id;
  stored.workflow_id = input.workflow_id;
  stored.created_at = input.created_at;
  // A new run counts as last updated when it was created; the statement likewise binds ?13 to both
  // columns.
  stored.updated_at = input.created_at;
  if (input.provenance) {
    stored.provenance = *input.provenance;
    stored.provenance.workflow_id.reset();  // no column keeps it
  }
  // Refers to the copy and not to the input, so the values bound below are the ones the caller
  // gets back.
  const WorkflowRunProvenance& p = stored.provenance;
  run([&](Connection& c) {
    c.execute(
        "INSERT INTO workflow_runs (id, notebook_id, workflow_id, status, current_step_id, error, "
        "total_input_tokens, total_output_tokens, total_cache_read_tokens, "
        "total_cache_write_tokens, product_id, product_key, workflow_key, bundle_version, "
        "bundle_hash, workflow_snapshot_id, institution_id, institution_config_version, "
        "institution_config_hash, created_at, updated_at, result) VALUES (?1, ?2, ?3, 'pending', "
        "NULL, NULL, 0, 0, 0, 0, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?13, NULL)",
        stored.id, stored.notebook_id, stored.workflow_id, p.product_id, p.product_key,
        p.workflow_key, p.bundle_version, p.bundle_hash, p.workflow_snapshot_id, p.institution_id,
        p.institution_config_version, p.institution_config_hash, stored.created_at);
  });
  return stored;
}

void NotebookDb::update_workflow_run(std::string_view run_id, const WorkflowRunUpdate& update,
                                     std::string_view now) {
  // One statement, so the change is all or nothing: each column keeps its value unless its
  // flag is set.
  const auto value = [](const std::optional<std::optional<std::string>>& field) {
    // The outer optional says whether to change the column, the inner one what to store. An error
    // field left unset binds a false flag and a NULL that CASE ignores; one set to an inner
    // nullopt binds a true flag and clears the column.
    return field ? *field : std::nullopt;
  };
  // updated_at moves to now even when no flag is set. The status field has no inner optional, so a
  // caller can replace the status but cannot clear it. An unknown run id matches no row, which SQL
  // does not treat as an error.
  run([&](Connection& c) {
    c.execute(
        "UPDATE workflow_runs SET status = CASE WHEN ?1 THEN ?2 ELSE status END, current_step_id "
        "= CASE WHEN ?3 THEN ?4 ELSE current_step_id END, error = CASE WHEN ?5 THEN ?6 ELSE error "
        "END, result = CASE WHEN ?7 THEN ?8 ELSE result END, updated_at = ?9 WHERE id = ?10",
        update.status.has_value(), update.status, update.current_step_id.has_value(),
        value(update.current_step_id), update.error.has_value(), value(update.error),
        update.result.has_value(), value(update.result), now, run_id);
  });
}

std::optional<WorkflowRun> NotebookDb::select_workflow_run(std::string_view run_id) {
  // Static, so the text is joined once, on the first call, and reused afterwards.
  static const NoDestructor<std::string> sql(run_query(" WHERE id = ?1 LIMIT 1"));
  return run([&](Connection& c) { return c.query_row(*sql, read_run, run_id); });
}

std::vector<WorkflowRun> NotebookDb::select_workflow_runs() {
  // Newest first. Runs with the same created_at are ordered by rowid, so the one inserted later
  // comes first. The times are compared as text, so this order relies on timestamps of one uniform
  // format.
  static const NoDestructor<std::string> sql(run_query(" ORDER BY created_at DESC, rowid DESC"));
  return run([&](Connection& c) { return c.query_rows(*sql, read_run); });
}

void NotebookDb::add_workflow_run_tokens(std::string_view run_id, const TokenTotals& tokens,
                                         std::string_view now) {
  // The addition happens inside the UPDATE, so no total is read into the program and written back:
  // a stored 100 plus 25 becomes 125 in one statement. The amounts are increments; passing a
  // running total would count earlier tokens again.
  run([&](Connection& c) {
    c.execute(
        "UPDATE workflow_runs SET total_input_tokens = total_input_tokens + ?1, "
        "total_output_tokens = total_output_tokens + ?2, total_cache_read_tokens = "
        "total_cache_read_tokens + ?3, total_cache_write_tokens = total_cache_write_tokens + ?4, "
        "updated_at = ?5 WHERE id = ?6",
        tokens.input_tokens, tokens.output_tokens, tokens.cache_read_tokens,
        tokens.cache_write_tokens, now, run_id);
  });
}

bool NotebookDb::has_active_workflow_run() {
  return run([&](Connection& c) {
    // SELECT EXISTS yields exactly one row, 0 or 1, even for an empty table, so the result can be
    // dereferenced. A run that was inserted but not started is 'pending' and already counts as
    // active.
    return *c.query_row(
        "SELECT EXISTS(SELECT 1 FROM workflow_runs WHERE status IN ('running', 'pending'))",
        [](const Statement& s) { return s.int64(0) != 0; });
  });
}

}  // namespace norva::notebook_file
