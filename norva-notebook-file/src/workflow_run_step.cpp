// Steps of workflow runs: created on first use, moved through their states, token totals.
#include "norva-notebook-file/src/db_internal.hpp"

namespace norva::notebook_file {

using sqlite::Connection;
using sqlite::Statement;

namespace {

// Selects the UPDATE that change_step applies. The error text passed along with it is used for
// Fail alone.
enum class StepChange { Start, Complete, Fail };

}  // namespace

// Calling this again with the same row id returns the stored ids and changes nothing, so callers
// can use it before each write to a step. A new step takes its notebook id from the run, and the
// result is empty when that run does not exist.
std::optional<EnsuredStep> NotebookDb::ensure_workflow_run_step(std::string_view run_id,
                                                                std::string_view step_id,
                                                                std::string_view step_row_id,
                                                                std::string_view now) {
  return run([&](Connection& c) -> std::optional<EnsuredStep> {
    // The next sequence index is read and used in one write transaction.
    sqlite::WriteTransaction transaction(c);
    const auto read_ids = [](const Statement& s) { return EnsuredStep{s.text(0), s.text(1)}; };
    // The step is looked up before the run, so for an existing row the run is not consulted and
    // run_id is not compared with the stored one.
    if (auto existing =
            c.query_row("SELECT id, notebook_id FROM workflow_run_steps WHERE id = ?1 LIMIT 1",
                        read_ids, step_row_id)) {
      transaction.commit();
      return existing;
    }
    const auto notebook_id = c.query_row(
        "SELECT notebook_id FROM workflow_runs WHERE id = ?1 LIMIT 1",
        [](const Statement& s) { return s.text(0); }, run_id);
    // Leaves without a commit; up to this point the transaction has only read.
    if (!notebook_id) return std::nullopt;
    // MAX over no rows is NULL, and COALESCE turns that into -1: the first step of a run gets
    // index 0, and a run holding 0, 1 and 2 gets 3 next. The subquery looks at this run alone, so
    // runs number their steps independently.
    c.execute(
        "INSERT INTO workflow_run_steps (id, workflow_run_id, notebook_id, step_id, "
        "sequence_index, attempt, status, error, total_input_tokens, total_output_tokens, "
        "total_cache_read_tokens, total_cache_write_tokens, llm_call_count, started_at, "
        "completed_at, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, (SELECT "
        "COALESCE(MAX(sequence_index), -1) + 1 FROM workflow_run_steps WHERE workflow_run_id = "
        "?2), 1, 'pending', NULL, 0, 0, 0, 0, 0, NULL, NULL, ?5, ?5)",
        step_row_id, run_id, *notebook_id, step_id, now);
    transaction.commit();
    return EnsuredStep{std::string(step_row_id), *notebook_id};
  });
}

namespace {

// Ensures the step of the run, then applies the change to it, in one transaction; an unknown
// run writes nothing. `db` is the scope of the caller's lock.
void change_step(NotebookDb& db, Connection& c, std::string_view run_id, std::string_view step_id,
                 StepChange change, std::string_view error, std::string_view now) {
  // Spans both the possible insert of the step and the UPDATE, so a step created here does not
  // stay behind as 'pending' when the UPDATE fails.
  sqlite::WriteTransaction transaction(c);
  // Computed from the two ids, so the UPDATE below can address the row without a search by run and
  // step.
  const std::string row_id = workflow_run_step_row_id(run_id, step_id);
  if (!db.ensure_workflow_run_step(run_id, step_id, row_id, now)) {
    throw NotebookDbError::workflow_run_missing(std::string(run_id));
  }
  switch (change) {
    case StepChange::Start:
      // COALESCE keeps the first start time: a step started at 10:00, failed at 10:05 and started
      // again at 10:10 still says 10:00. The earlier error and completion time are cleared, while
      // attempt is left alone.
      c.execute(
          "UPDATE workflow_run_steps SET status = 'running', error = NULL, started_at = "
          "COALESCE(started_at, ?1), completed_at = NULL, updated_at = ?1 WHERE id = ?2",
          now, row_id);
      break;
    case StepChange::Complete:
      // Does not look at the previous state. A step completed without a start is created first and
      // ends up 'completed' with started_at still NULL.
      c.execute(
          "UPDATE workflow_run_steps SET status = 'completed', error = NULL, completed_at = ?1, "
          "updated_at = ?1 WHERE id = ?2",
          now, row_id);
      break;
    case StepChange::Fail:
      // A failure sets completed_at too, so that column marks the end of the step whatever its
      // outcome; the status tells the two apart.
      c.execute(
          "UPDATE workflow_run_steps SET status = 'error', error = ?1, completed_at = ?2, "
          "updated_at = ?2 WHERE id = ?3",
          error, now, row_id);
      break;
  }
  transaction.commit();
}

}  // namespace

void NotebookDb::start_workflow_run_step(std::string_view run_id, std::string_view step_id,
                                         std::string_view now) {
  // Works through scope and not through this object, because run already holds the lock of the
  // handle.
  run([&](Connection& c, NotebookDb& scope) {
    change_step(scope, c, run_id, step_id, StepChange::Start, {}, now);
  });
}

void NotebookDb::complete_workflow_run_step(std::string_view run_id, std::string_view step_id,
                                            std::string_view now) {
  // The empty error text is not bound by the Complete statement, which sets the column to NULL
  // itself.
  run([&](Connection& c, NotebookDb& scope) {
    change_step(scope, c, run_id, step_id, StepChange::Complete, {}, now);
  });
}

// Like the other transitions, this creates a step that does not exist yet, so a failure before the
// step was started is still recorded.
void NotebookDb::fail_workflow_run_step(std::string_view run_id, std::string_view step_id,
                                        std::string_view error, std::string_view now) {
  run([&](Connection& c, NotebookDb& scope) {
    change_step(scope, c, run_id, step_id, StepChange::Fail, error, now);
  });
}

void NotebookDb::add_workflow_run_step_tokens(std::string_view step_row_id,
                                              const TokenTotals& tokens,
                                              std::string_view time_of_change) {
  // Adds 1 to llm_call_count per invocation, so it must run once per model call even when the
  // token counts are zero. Splitting one call over two invocations would keep the token sums right
  // and the call count wrong.
  run([&](Connection& c) {
    c.execute(
        "UPDATE workflow_run_steps SET total_input_tokens = total_input_tokens + ?1, "
        "total_output_tokens = total_output_tokens + ?2, total_cache_read_tokens = "
        "total_cache_read_tokens + ?3, total_cache_write_tokens = total_cache_write_tokens + ?4, "
        "llm_call_count = llm_call_count + 1, updated_at = ?5 WHERE id = ?6",
        tokens.input_tokens, tokens.output_tokens, tokens.cache_read_tokens,
        tokens.cache_write_tokens, time_of_change, step_row_id);
  });
}

std::optional<WorkflowRunStep> NotebookDb::select_workflow_run_step(std::string_view step_row_id) {
  return run([&](Connection& c) {
    return c.query_row(
        "SELECT id, workflow_run_id, notebook_id, step_id, sequence_index, attempt, status, "
        "error, total_input_tokens, total_output_tokens, total_cache_read_tokens, "
        "total_cache_write_tokens, llm_call_count, started_at, completed_at, created_at, "
        "updated_at FROM workflow_run_steps WHERE id = ?1 LIMIT 1",
        [](const Statement& s) {
          // Filled by position: the SELECT list, these indices and the field order of
          // WorkflowRunStep must match. Swapping neighbours of one type, such as sequence_index
          // and attempt, would still compile.
          return WorkflowRunStep{s.text(0),   s.text(1),           s.text(2),
                                 s.text(3),   s.int64(4),          s.int64(5),
                                 s.text(6),   s.optional_text(7),  s.int64(8),
                                 s.int64(9),  s.int64(10),         s.int64(11),
                                 s.int64(12), s.optional_text(13), s.optional_text(14),
                                 s.text(15),  s.text(16)};
        },
        step_row_id);
  });
}

}  // namespace norva::notebook_file
