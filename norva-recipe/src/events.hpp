// Workflow events: what a recipe run reports, one event at a time, to the run's event sink, and
// their JSON form, the "workflow:" stream events of the desktop application.
//
// When its row is running, a run sends Status ("running"). After that comes an Artifact and a
// StepComplete per output record and then Complete; or else Cancelled; or else Error.
// Events are only sent, never saved; what stays of a run is its workflow-run row.
//
// JSON form: one compact object whose members are `type` and the event's fields, written in
// ascending byte order of their names; an absent optional field is written as null.
//
// Plain values; any thread may build or write them. A sink is called on the run's own thread,
// once per event, in order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "norva-dispatch/src/family.hpp"
#include "norva-notebooks/src/status.hpp"

namespace norva::recipe {

// The statuses of a workflow run, which are also the run row's status values (their names are
// sdk::to_text's).
using sdk::WorkflowRunStatus;

namespace workflow_event {

struct Status {
  std::string run_id;
  WorkflowRunStatus status = WorkflowRunStatus::Running;
  std::optional<std::string> current_step_id;
  std::optional<std::string> step_label;
};
struct Artifact {
  std::string run_id;
  std::string step_id;
  std::string artifact_id;
  std::string artifact_type;
  std::optional<std::string> label;
};
struct StepComplete {
  std::string run_id;
  std::string step_id;
  std::string step_label;
};
struct Complete {
  std::string run_id;
};
struct Error {
  std::string run_id;
  std::string error;
};
struct Cancelled {
  std::string run_id;
};

}  // namespace workflow_event

// The six variants, in this order.
using WorkflowEvent =
    std::variant<workflow_event::Status, workflow_event::Artifact, workflow_event::StepComplete,
                 workflow_event::Complete, workflow_event::Error, workflow_event::Cancelled>;

// The event's `type` text ("workflow:status", ...).
std::string_view workflow_event_type(const WorkflowEvent& event) noexcept;

// The event's JSON text. Never fails.
std::string emit_workflow_event(const WorkflowEvent& event);

// Receives each event of a run.
using WorkflowEventSink = std::function<void(const WorkflowEvent&)>;

// Writes each event's JSON text and queues it to the stream's callback; a failure to queue is
// not the run's concern. `events` must outlive the sink.
WorkflowEventSink streaming_event_sink(const dispatch::EventSink& events);
// Drops every event (runs started through the host).
WorkflowEventSink silent_event_sink();

}  // namespace norva::recipe
