/*
 * Turns a workflow event into one JSON object and supplies the two sinks a run can report to.
 * emit_workflow_event opens the object, visits the variant so that the matching write_members
 * overload writes the fields, then adds the type. Members appear in the order of the calls, so
 * each overload's statement order is the output order. The streaming sink does this for every
 * event, and the silent one ignores its argument.
 */
#include "norva-recipe/src/events.hpp"

#include <array>

#include "norva-json/src/writer.hpp"

namespace norva::recipe {

namespace {

// Indexed by the variant's index, so the order here must follow the alternatives of WorkflowEvent:
// index 2 is StepComplete and gives "workflow:step-complete". Adding or moving an alternative
// needs the same change here.
constexpr std::array<std::string_view, 6> kEventTypes{
    "workflow:status",   "workflow:artifact", "workflow:step-complete",
    "workflow:complete", "workflow:error",    "workflow:cancelled"};

void text_or_null(json::Writer& w, std::string_view key, const std::optional<std::string>& text) {
  w.key(key);
  if (text) {
    w.string_value(*text);
  } else {
    w.null_value();
  }
}

void text(json::Writer& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.string_value(value);
}

// Every writer below emits members sorted by name, byte by byte.
void write_members(json::Writer& w, const workflow_event::Status& e) {
  text_or_null(w, "currentStepId", e.current_step_id);
  text(w, "runId", e.run_id);
  text(w, "status", sdk::to_text(e.status));
  text_or_null(w, "stepLabel", e.step_label);
}
void write_members(json::Writer& w, const workflow_event::Artifact& e) {
  text(w, "artifactId", e.artifact_id);
  text(w, "artifactType", e.artifact_type);
  text_or_null(w, "label", e.label);
  text(w, "runId", e.run_id);
  text(w, "stepId", e.step_id);
}
void write_members(json::Writer& w, const workflow_event::StepComplete& e) {
  text(w, "runId", e.run_id);
  text(w, "stepId", e.step_id);
  text(w, "stepLabel", e.step_label);
}
void write_members(json::Writer& w, const workflow_event::Complete& e) {
  text(w, "runId", e.run_id);
}
void write_members(json::Writer& w, const workflow_event::Error& e) {
  text(w, "error", e.error);
  text(w, "runId", e.run_id);
}
void write_members(json::Writer& w, const workflow_event::Cancelled& e) {
  text(w, "runId", e.run_id);
}

}  // namespace

std::string_view workflow_event_type(const WorkflowEvent& event) noexcept {
  return kEventTypes[event.index()];
}

std::string emit_workflow_event(const WorkflowEvent& event) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  std::visit([&w](const auto& e) { write_members(w, e); }, event);
  // Written last because every field name above sorts before it, "stepLabel" being the nearest. A
  // field whose name sorts after "type" could not go in write_members without breaking the byte
  // order.
  text(w, "type", workflow_event_type(event));
  w.end_object();
  return out;
}

WorkflowEventSink streaming_event_sink(const dispatch::EventSink& events) {
  return [&events](const WorkflowEvent& event) { events(emit_workflow_event(event)); };
}

WorkflowEventSink silent_event_sink() {
  return [](const WorkflowEvent&) {};
}

}  // namespace norva::recipe
