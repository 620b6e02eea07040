// Processing a notebook on its own: one pass takes the notebook's pending staged files through
// preparation and page images, segment detection, the split into documents and the confirmation
// of the segments, and leaves every one of them "ready" or "error", with a reason where there is
// one. Documents that need transcription are left to on-demand transcription.
//
// Three callers start a pass: the stream processing.autoProcess (every event, then the summary),
// the intake (file-status events only, through IntakeProgress) and the chat host (no events; it
// waits for a busy notebook and holds the ingest mark itself). Two passes never overlap on one
// notebook reference (ingest_registry.hpp).
//
// Events, each one JSON object with its keys in ascending byte order, an absent error as null:
//   {"error","eventType","stepId":"auto-process","type":"preprocessing:telemetry"}
//   {"error","fileId","fileName","status","type":"file:status"}
//   {"errorCount","registryReady":true,"type":"file:processing-complete"}
// A pass that succeeds sends "processing" for each pending file, "step_start", each file's
// outcome, "file:processing-complete" and "step_complete". A pass whose step fails sends the
// "processing" events and "step_start", then "error" for each pending file with the step's text,
// then "step_error" with it. A pass without pending files, or stopped before it starts, sends
// nothing.
//
// Diagnostic lines (processing/diagnostics.hpp; failures at warning level, the rest at info):
//   "[auto-process] segmentation mode payload={} ladder={} model={} boundaries={} escalation={}"
//   "[auto-process] ingest profile reference: one document per file, no segmentation call"
//   "[auto-process] page images: {} rendered, {} reused, {} failed across {} file(s) via {}"
//   "[auto-process] ingest text disabled — leaving {} oversized document(s) to on-demand
//    transcription instead of transcribing them now"
//   "[auto-process] could not record {file} as {status}: {failure}"
//   "[auto-process] could not mark {file} as failed: {failure}"
//   "[auto-process] {file} still cannot be prepared: {reason}"
//
// Threads: a pass runs synchronously on its caller's thread (the stream's worker, the blocking
// pool); no lock of the kit is held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-dispatch/src/family.hpp"
#include "norva-error/src/error.hpp"
#include "norva-inference/src/registry.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-notebooks/src/processing/ingest_registry.hpp"
#include "norva-notebooks/src/processing/split_segments.hpp"
#include "norva-notebooks/src/status.hpp"
#include "norva-processing/src/classify_document.hpp"
#include "norva-processing/src/segmentation_settings.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::notebooks {

inline constexpr std::string_view kAutoProcessStep = "auto-process";

// ---- events -------------------------------------------------------------------------------------

struct FileStatusEvent {
  std::string file_id = {};
  std::string file_name = {};
  std::optional<std::string> error = std::nullopt;
  sdk::ProcessingStatus status = sdk::ProcessingStatus::Pending;
};
struct TelemetryEvent {
  std::string step_id = {};
  std::string event_type = {};  // "step_start", "step_complete" or "step_error"
  std::optional<std::string> error = std::nullopt;
};

std::string file_status_event_json(const FileStatusEvent& event);
std::string telemetry_event_json(const TelemetryEvent& event);
std::string processing_complete_event_json(bool registry_ready, uint64_t error_count);

// Where a pass reports; every operation does nothing unless overridden (the host path).
class AutoProcessEvents {
 public:
  virtual ~AutoProcessEvents() = default;
  virtual void file_status(const FileStatusEvent&) {}
  virtual void telemetry(const TelemetryEvent&) {}
  virtual void processing_complete(bool /*registry_ready*/, uint64_t /*error_count*/) {}
};

// Every event, as JSON text, to a stream.
class StreamEvents final : public AutoProcessEvents {
 public:
  explicit StreamEvents(dispatch::EventSink sink) : sink_(std::move(sink)) {}
  void file_status(const FileStatusEvent& event) override;
  void telemetry(const TelemetryEvent& event) override;
  void processing_complete(bool registry_ready, uint64_t error_count) override;

 private:
  dispatch::EventSink sink_;
};

// Progress of a running pass: a report whenever a file reaches "ready" or "error" for the first
// time, counting finished files, how many of them failed, and a total that is the expected count or
// the finished count, whichever is larger. A later status of a finished file only updates its flag.
class IntakeProgress final : public AutoProcessEvents {
 public:
  using Listener = std::function<void(uint64_t finished, uint64_t failed, uint64_t total)>;
  IntakeProgress(uint64_t expected_total, Listener listener)
      : expected_total_(expected_total), listener_(std::move(listener)) {}
  void file_status(const FileStatusEvent& event) override;

 private:
  uint64_t expected_total_;
  Listener listener_;
  std::map<std::string, bool, std::less<>> finished_;  // file id -> failed
};

// ---- the pass -----------------------------------------------------------------------------------

// A file with why the pass treats it as it does.
struct FileReason {
  std::string file_id = {};
  std::string file_name = {};
  std::string reason = {};
};
const json::RecordDesc& record_desc(const FileReason*);

struct AutoProcessSummary {
  bool processed = false;
  uint64_t remaining_pending_count = 0;
  uint64_t pending_file_count = 0;
  uint64_t total_documents = 0;
  uint64_t markdown_converted = 0;
  uint64_t pdf_ready = 0;
  uint64_t failed_file_count = 0;
  std::vector<FileReason> unclassified_files = {};
};
const json::RecordDesc& record_desc(const AutoProcessSummary*);

struct StagedFileSummary {
  std::string id = {};
  std::string file_name = {};
  sdk::ProcessingStatus status = sdk::ProcessingStatus::Pending;  // none stored: pending
};

struct DetectionOutcome {
  std::vector<FileReason> failed = {};        // files the step could not prepare
  std::vector<FileReason> unclassified = {};  // files processed as one unclassified document
};

// The failure of a step, carrying only its message.
class StepFailure : public norva::Error {
 public:
  explicit StepFailure(const std::string& message, std::exception_ptr cause = nullptr)
      : Error(message, std::move(cause)) {}
  std::string_view domain() const noexcept override { return "auto-process"; }
  int kind_code() const noexcept override { return 0; }
};

// The steps of a pass on one notebook. Each throws StepFailure; the split passes its own
// processing::ProcessingError and processing::ProcessingStoreError on unchanged.
class AutoProcessSteps {
 public:
  virtual ~AutoProcessSteps() = default;
  virtual std::vector<StagedFileSummary> list_staged_files() = 0;
  virtual void mark_status(const StagedFileSummary& file, sdk::ProcessingStatus status,
                           std::optional<std::string_view> error) = 0;
  virtual void prewarm_page_images(const std::vector<std::string>& file_ids) = 0;
  virtual DetectionOutcome detect_segments() = 0;
  virtual std::vector<DocumentPlanEntry> split_documents() = 0;
  virtual void confirm_segments() = 0;
};

// Runs one pass (see top) over the files that are "pending", and those left "processing" by a
// pass that ended early (the caller holds the notebook's mark, so no other pass has them). Every
// file the pass marked "processing" leaves it on every way out: a failure to mark one, or a
// failing step, marks them "error" with the failure's text. Throws the failure of a step (see
// AutoProcessSteps), after the error path has reported it.
AutoProcessSummary auto_process_pass(AutoProcessSteps& steps, AutoProcessEvents& events);

// What a pass on a notebook of the kit runs with.
struct AutoProcessContext {
  sdk::NorvaKit& kit;
  std::string notebook_id;
  bool reference_profile = false;
  processing::SegmentationSettings settings = {};
  processing::SegmentTaxonomy taxonomy = {};
  // The kit's providers, and the meter every model call of the pass is charged to.
  inference::InferenceRegistryOptions registry = {};
  inference::InferenceServices services = {};
  std::shared_ptr<inference::InferenceObserver> meter = nullptr;
};

// The steps over the kit's notebook (each resolves the notebook, works on it, closes it).
std::unique_ptr<AutoProcessSteps> notebook_steps(const AutoProcessContext& context);

// The pass on a notebook of the kit: admits it (a busy notebook: SdkError WorkflowRun with
// concurrent_ingest_text, nothing sent), meters its model calls as "ingest", reads the settings,
// runs the pass and leaves the registry on every way out. A refused mode (text payload without a
// ladder) is SdkError WorkflowRun before any status changes; a step's failure is SdkError
// WorkflowRun with its text, or the split's own error as the processing family gives it
// (translate_processing_errors: Processing); a failure that reports the notebook's token ceiling
// is NotebookTokenCeiling.
AutoProcessSummary run_auto_process_task(sdk::NorvaKit& kit, std::string_view notebook_id,
                                         AutoProcessEvents& events);
// The same for a caller that already holds the notebook's mark (released here on every way
// out), with the meter it charges the model calls to (none: an "ingest" meter of the notebook).
AutoProcessSummary run_marked_auto_process_task(
    sdk::NorvaKit& kit, IngestMark mark, AutoProcessEvents& events,
    std::shared_ptr<inference::InferenceObserver> meter = nullptr);

// The stream processing.autoProcess {notebookId}: the pass's events through the call's sink,
// then the summary's JSON.
std::string auto_process_stream(dispatch::Call& call);

}  // namespace norva::notebooks
