// Messages of workflow steps.
#include "norva-error/src/no_destructor.hpp"
#include "norva-notebook-file/src/db_internal.hpp"

namespace norva::notebook_file {

using sqlite::Connection;
using sqlite::Statement;

namespace {

// read_message depends on this order, and the INSERT below names the columns in the same one.
constexpr std::string_view kMessageColumns =
    "SELECT id, workflow_run_id, workflow_run_step_id, notebook_id, step_id, agent_id, turn, "
    "role, content, created_at FROM workflow_run_step_messages";

// Positional initialisation: turn, at index 6, is the integer among text fields, so an accidental
// swap of two other columns would compile unnoticed.
WorkflowRunStepMessage read_message(const Statement& s) {
  return WorkflowRunStepMessage{s.text(0), s.text(1),  s.text(2), s.text(3), s.text(4),
                                s.text(5), s.int64(6), s.text(7), s.text(8), s.text(9)};
}

std::string message_query(std::string_view tail) {
  return std::string(kMessageColumns) + std::string(tail);
}

}  // namespace

// Creates the step when this is its first message, stores the message and marks the step as
// changed, together or not at all. The returned copy carries the step row id and notebook id that
// were stored, whatever the caller had in those fields.
WorkflowRunStepMessage NotebookDb::append_workflow_run_step_message(
    const WorkflowRunStepMessage& message) {
  return run([&](Connection& c, NotebookDb& scope) {
    sqlite::WriteTransaction transaction(c);
    const std::string row_id = workflow_run_step_row_id(message.workflow_run_id, message.step_id);
    const auto step = scope.ensure_workflow_run_step(message.workflow_run_id, message.step_id,
                                                     row_id, message.created_at);
    if (!step) throw NotebookDbError::workflow_run_missing(message.workflow_run_id);
    WorkflowRunStepMessage stored =
        scope.insert_workflow_run_step_message(message, step->step_row_id, step->notebook_id);
    // The step takes the time of the message as its last change. For a step created just above
    // this is the value it already has.
    c.execute("UPDATE workflow_run_steps SET updated_at = ?1 WHERE id = ?2", message.created_at,
              step->step_row_id);
    transaction.commit();
    return stored;
  });
}

// Does not check that the step exists; the append function above obtains both ids from
// ensure_workflow_run_step first. The run id and step id of the message are stored as given.
WorkflowRunStepMessage NotebookDb::insert_workflow_run_step_message(
    const WorkflowRunStepMessage& message, std::string_view step_row_id,
    std::string_view notebook_id) {
  WorkflowRunStepMessage stored = message;
  stored.workflow_run_step_id = step_row_id;
  stored.notebook_id = notebook_id;
  run([&](Connection& c) {
    c.execute(
        "INSERT INTO workflow_run_step_messages (id, workflow_run_id, workflow_run_step_id, "
        "notebook_id, step_id, agent_id, turn, role, content, created_at) VALUES (?1, ?2, ?3, "
        "?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        stored.id, stored.workflow_run_id, stored.workflow_run_step_id, stored.notebook_id,
        stored.step_id, stored.agent_id, stored.turn, stored.role, stored.content,
        stored.created_at);
  });
  return stored;
}

std::vector<WorkflowRunStepMessage> NotebookDb::select_workflow_run_step_messages(
    std::string_view run_id, std::optional<std::string_view> step_id) {
  return run([&](Connection& c) {
    // Without a step id the messages of the whole run come back, interleaved by time across its
    // steps. Each branch builds its own query text the first time it is taken.
    if (step_id) {
      static const NoDestructor<std::string> sql(
          message_query(" WHERE workflow_run_id = ?1 AND step_id = ?2 ORDER BY created_at, rowid"));
      return c.query_rows(*sql, read_message, run_id, *step_id);
    }
    // rowid settles messages with the same created_at in the order they were inserted.
    static const NoDestructor<std::string> sql(
        message_query(" WHERE workflow_run_id = ?1 ORDER BY created_at, rowid"));
    return c.query_rows(*sql, read_message, run_id);
  });
}

std::optional<WorkflowRunStepMessage> NotebookDb::select_workflow_run_step_message(
    std::string_view id) {
  // The id alone identifies a message; an unknown one gives an empty result.
  static const NoDestructor<std::string> sql(message_query(" WHERE id = ?1 LIMIT 1"));
  return run([&](Connection& c) { return c.query_row(*sql, read_message, id); });
}

}  // namespace norva::notebook_file
