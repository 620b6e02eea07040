/*
 * Takes a notebook's staged files through one processing pass: mark them, prepare pages, detect
 * segments, split, confirm, then record an outcome for each file. The pass itself talks only to
 * AutoProcessSteps and AutoProcessEvents; NotebookSteps supplies the steps over a real notebook.
 * Failures inside the steps mostly become StepFailure with the cause kept, and
 * run_marked_auto_process_task turns what escapes into an SdkError. The ingest mark has to be held
 * for the whole pass, because files found in "processing" are taken as leftovers of an earlier
 * one.
 */
#include "norva-notebooks/src/processing/auto_process.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-inference-service/src/kit_errors.hpp"
#include "norva-inference-service/src/service.hpp"
#include "norva-inference-service/src/services.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/errors.hpp"
#include "norva-notebooks/src/processing/diagnostics.hpp"
#include "norva-notebooks/src/processing/ingest_settings.hpp"
#include "norva-notebooks/src/processing/page_image_render.hpp"
#include "norva-notebooks/src/processing/pending_files.hpp"
#include "norva-notebooks/src/processing/segment_detection.hpp"
#include "norva-notebooks/src/processing/segment_notebook_adapter.hpp"
#include "norva-notebooks/src/records.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-notebooks/src/usage_meter.hpp"
#include "norva-processing/src/detect_segments.hpp"
#include "norva-processing/src/error.hpp"
#include "norva-processing/src/file_profile.hpp"
#include "norva-processing/src/quarn_jobs.hpp"
#include "norva-processing/src/renderer_probe.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::notebooks {

namespace {

// An absent text is written as JSON null, so the "error" member is present in every event that
// uses this.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

std::string event_text(std::vector<std::pair<std::string, json::Value>> members) {
  return json::to_string(json::Value(json::ValueObject::from_unordered(std::move(members))));
}

}  // namespace

// ---- events -------------------------------------------------------------------------------------

std::string file_status_event_json(const FileStatusEvent& event) {
  return event_text({{"type", "file:status"},
                     {"fileId", event.file_id},
                     {"fileName", event.file_name},
                     {"status", std::string(sdk::to_text(event.status))},
                     {"error", optional_text(event.error)}});
}

std::string telemetry_event_json(const TelemetryEvent& event) {
  return event_text({{"type", "preprocessing:telemetry"},
                     {"stepId", event.step_id},
                     {"eventType", event.event_type},
                     {"error", optional_text(event.error)}});
}

std::string processing_complete_event_json(bool registry_ready, uint64_t error_count) {
  return event_text({{"type", "file:processing-complete"},
                     {"registryReady", registry_ready},
                     {"errorCount", static_cast<unsigned long long>(error_count)}});
}

void StreamEvents::file_status(const FileStatusEvent& event) {
  sink_(file_status_event_json(event));
}
void StreamEvents::telemetry(const TelemetryEvent& event) { sink_(telemetry_event_json(event)); }
void StreamEvents::processing_complete(bool registry_ready, uint64_t error_count) {
  sink_(processing_complete_event_json(registry_ready, error_count));
}

// Counts files by their final state. Other statuses, such as "processing", are ignored.
void IntakeProgress::file_status(const FileStatusEvent& event) {
  const bool failed = event.status == sdk::ProcessingStatus::Error;
  if (!failed && event.status != sdk::ProcessingStatus::Ready) return;
  // A repeated outcome for a file updates its failure flag but does not call the listener. With
  // three files expected, A ready reports (1, 0, 3) and B failed (2, 1, 3); if A then fails,
  // nothing is sent, but C ready reports (3, 2, 3).
  const auto [entry, first] = finished_.insert_or_assign(event.file_id, failed);
  if (!first) return;
  const uint64_t finished = finished_.size();
  const uint64_t failures = static_cast<uint64_t>(
      std::count_if(finished_.begin(), finished_.end(), [](const auto& f) { return f.second; }));
  // The total grows with the finished count when more files finish than were expected, so progress
  // never passes its total.
  if (listener_) listener_(finished, failures, std::max(finished, expected_total_));
}

// ---- records ------------------------------------------------------------------------------------

const json::RecordDesc& record_desc(const FileReason*) {
  using F = FileReason;
  using json::field;
  // Built once on first use and never destroyed, so a reference to it stays usable while the
  // process shuts down.
  static const NoDestructor<json::RecordDesc> d(
      json::record<F>("UnclassifiedFile", {
                                              field<&F::file_id>("fileId"),
                                              field<&F::file_name>("fileName"),
                                              field<&F::reason>("reason"),
                                          }));
  return *d;
}

const json::RecordDesc& record_desc(const AutoProcessSummary*) {
  using S = AutoProcessSummary;
  using json::field;
  static const NoDestructor<json::RecordDesc> d(json::record<S>(
      "AutoProcessSummary", {
                                field<&S::processed>("processed"),
                                field<&S::remaining_pending_count>("remainingPendingCount"),
                                field<&S::pending_file_count>("pendingFileCount"),
                                field<&S::total_documents>("totalDocuments"),
                                field<&S::markdown_converted>("markdownConverted"),
                                field<&S::pdf_ready>("pdfReady"),
                                field<&S::failed_file_count>("failedFileCount"),
                                field<&S::unclassified_files>("unclassifiedFiles"),
                            }));
  return *d;
}

// ---- the pass -----------------------------------------------------------------------------------

namespace {

// Rethrowing is the way to reach the exception behind the pointer, which must not be null.
// Anything not derived from std::exception gets a fixed text.
std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// The pointer refers into `files` and holds only while that vector is left unchanged. If an id
// occurs twice, the first entry wins.
const FileReason* find_file(const std::vector<FileReason>& files, std::string_view id) {
  const auto found = std::find_if(files.begin(), files.end(),
                                  [&](const FileReason& f) { return f.file_id == id; });
  return found == files.end() ? nullptr : &*found;
}

void send_status(AutoProcessEvents& events, const StagedFileSummary& file,
                 sdk::ProcessingStatus status, std::optional<std::string> error) {
  events.file_status(FileStatusEvent{file.id, file.file_name, std::move(error), status});
}

// Marks every pending file "error" with the step's text and reports the step's failure.
[[noreturn]] void fail_pass(AutoProcessSteps& steps, AutoProcessEvents& events,
                            const std::vector<StagedFileSummary>& pending) {
  // This must run inside a catch block: elsewhere current_exception() is null, and rethrowing a
  // null pointer is undefined.
  const std::exception_ptr failure = std::current_exception();
  const std::string message = failure_text(failure);
  for (const StagedFileSummary& file : pending) {
    // Each file starts again from the step's own text, so a save failure on one file does not show
    // up in the report of the next. A file whose status cannot be saved is still reported, for
    // example as "disk full (status not saved: database is locked)", and the loop goes on.
    std::string reported = message;
    try {
      steps.mark_status(file, sdk::ProcessingStatus::Error, message);
    } catch (const std::exception& e) {
      processing_line(platform::LineLevel::Warn, "[auto-process] could not mark {} as failed: {}",
                      file.file_name, e.what());
      reported = fmt::format("{} (status not saved: {})", message, e.what());
    }
    send_status(events, file, sdk::ProcessingStatus::Error, std::move(reported));
  }
  events.telemetry({std::string(kAutoProcessStep), "step_error", message});
  // The original exception is rethrown, not a new one, so the task can still search its causes
  // when it picks the kit error.
  std::rethrow_exception(failure);
}

// The staged files the pass takes: those pending, and those a pass that ended early left
// "processing" (the pass holds the notebook's mark, so no other pass is on them).
std::vector<StagedFileSummary> files_to_process(AutoProcessSteps& steps) {
  // Files already "ready" or "error" are left out, so a failed file is not taken again until
  // something sets it back to "pending".
  std::vector<StagedFileSummary> pending;
  for (StagedFileSummary& file : steps.list_staged_files()) {
    if (file.status == sdk::ProcessingStatus::Pending ||
        file.status == sdk::ProcessingStatus::Processing) {
      pending.push_back(std::move(file));
    }
  }
  return pending;
}

// Marks each file "processing"; a failure marks those already marked "error" and ends the pass.
void mark_processing(AutoProcessSteps& steps, AutoProcessEvents& events,
                     const std::vector<StagedFileSummary>& pending) {
  std::vector<StagedFileSummary> marked;
  try {
    for (const StagedFileSummary& file : pending) {
      steps.mark_status(file, sdk::ProcessingStatus::Processing, std::nullopt);
      // The file is noted after its status is saved and before its event is sent, so it is also
      // cleaned up when sending the event throws. If saving fails on the second of three files,
      // the first becomes "error" and the other two keep the status they had.
      marked.push_back(file);
      send_status(events, file, sdk::ProcessingStatus::Processing, std::nullopt);
    }
  } catch (...) {
    fail_pass(steps, events, marked);
  }
}

// Each file's outcome recorded and reported: "error" with the reason when it could not be
// prepared, else "ready" (noting an unclassified file); a status that cannot be saved is
// reported as an error. Answers how many files failed.
uint64_t record_outcomes(AutoProcessSteps& steps, AutoProcessEvents& events,
                         const std::vector<StagedFileSummary>& pending,
                         const DetectionOutcome& detected) {
  uint64_t failed_files = 0;
  for (const StagedFileSummary& file : pending) {
    sdk::ProcessingStatus status = sdk::ProcessingStatus::Ready;
    std::optional<std::string> message;
    // A failure takes precedence over an unclassified note when a file appears in both lists.
    if (const FileReason* failed = find_file(detected.failed, file.id)) {
      status = sdk::ProcessingStatus::Error;
      message = failed->reason;
      ++failed_files;
    } else if (const FileReason* unclassified = find_file(detected.unclassified, file.id)) {
      // The file stays "ready" although it carries a message, so a text in the "error" member
      // alone does not mean failure.
      message = fmt::format("Processed as one unclassified document: {}", unclassified->reason);
    }
    try {
      // One file's save failure must not stop the others from being recorded, so it is caught
      // inside the loop.
      steps.mark_status(file, status, message);
    } catch (const std::exception& e) {
      processing_line(platform::LineLevel::Warn, "[auto-process] could not record {} as {}: {}",
                      file.file_name, sdk::to_text(status), e.what());
      // Both reasons are kept when there are two: "bad page (status not saved: database is
      // locked)". Without an earlier message only the second part is sent.
      message = message ? fmt::format("{} (status not saved: {})", *message, e.what())
                        : fmt::format("status not saved: {}", e.what());
      status = sdk::ProcessingStatus::Error;
    }
    send_status(events, file, status, std::move(message));
  }
  return failed_files;
}

// Tests membership in the list the pass took at its start, not the current status, which has
// become "ready" or "error" by the time this is used.
bool is_pending(const std::vector<StagedFileSummary>& pending, std::string_view id) {
  return std::any_of(pending.begin(), pending.end(),
                     [&](const StagedFileSummary& f) { return f.id == id; });
}

}  // namespace

// The list of files is fixed at the start; files staged while the pass runs are not marked by it,
// but are counted at the end if still pending.
AutoProcessSummary auto_process_pass(AutoProcessSteps& steps, AutoProcessEvents& events) {
  const std::vector<StagedFileSummary> pending = files_to_process(steps);
  // With nothing to do, the pass returns before any status is changed or event sent.
  if (pending.empty()) return AutoProcessSummary{};

  // Every file this pass marks leaves "processing" again, whatever ends the pass.
  mark_processing(steps, events, pending);
  // Sent only once every file is marked. A failure while marking therefore gives "step_error" with
  // no "step_start" before it.
  events.telemetry({std::string(kAutoProcessStep), "step_start", std::nullopt});

  DetectionOutcome detected;
  std::vector<DocumentPlanEntry> documents;
  try {
    std::vector<std::string> ids;
    for (const StagedFileSummary& file : pending) ids.push_back(file.id);
    // Page images come first because detection may read them. Confirmation comes last, so a failed
    // split leaves that step undone.
    steps.prewarm_page_images(ids);
    detected = steps.detect_segments();
    documents = steps.split_documents();
    steps.confirm_segments();
  } catch (...) {
    // A failure in any of these steps concerns the whole pass, so every file taken is marked
    // "error", not just the one that caused it.
    fail_pass(steps, events, pending);
  }

  // The count serves the log line only. Oversized documents stay in the plan and still count as
  // ready PDFs in the summary below.
  const auto oversized = std::count_if(documents.begin(), documents.end(),
                                       [](const DocumentPlanEntry& d) { return d.needs_markdown; });
  if (oversized > 0) {
    processing_line(platform::LineLevel::Info,
                    "[auto-process] ingest text disabled \u2014 leaving {} oversized "
                    "document(s) to on-demand "
                    "transcription instead of transcribing them now",
                    oversized);
  }

  AutoProcessSummary summary;
  summary.failed_file_count = record_outcomes(steps, events, pending, detected);
  // Detection is not given the pass's file ids and can report failures for other files of the
  // notebook. Those are logged, but they get no event and do not enter the failed count.
  for (const FileReason& failed : detected.failed) {
    if (!is_pending(pending, failed.file_id)) {
      processing_line(platform::LineLevel::Warn, "[auto-process] {} still cannot be prepared: {}",
                      failed.file_name, failed.reason);
    }
  }
  // Reached only when all the steps succeeded, hence the fixed `true`; a pass that ends in
  // fail_pass does not send this event. Single files may still have failed, which the count shows.
  events.processing_complete(true, summary.failed_file_count);
  events.telemetry({std::string(kAutoProcessStep), "step_complete", std::nullopt});

  // The files are listed again because more may have been staged during the pass. The pass's own
  // files have left "pending" by now, so this counts the newcomers.
  for (const StagedFileSummary& file : steps.list_staged_files()) {
    if (file.status == sdk::ProcessingStatus::Pending) ++summary.remaining_pending_count;
  }
  summary.processed = true;
  summary.pending_file_count = pending.size();
  summary.total_documents = documents.size();
  summary.markdown_converted = 0;
  // Nothing is transcribed here, so this equals the total: five documents, two of them oversized,
  // give 0 converted and 5 ready.
  summary.pdf_ready = summary.total_documents - summary.markdown_converted;
  // Only files of this pass are named; an unclassified file from elsewhere in the notebook is left
  // out, as with the failures above.
  for (const FileReason& file : detected.unclassified) {
    if (is_pending(pending, file.file_id)) summary.unclassified_files.push_back(file);
  }
  return summary;
}

// ---- the steps over the kit's notebook
// -----------------------------------------------------------

namespace {

// Runs an adapter's body; every failure but the split's own becomes a StepFailure with the
// failure's text, its cause kept.
template <class Body>
decltype(auto) step(Body&& body) {
  // A StepFailure passes through unchanged, so nested use does not wrap a failure twice.
  // `decltype(auto)` hands on whatever the body returns, including nothing. Exceptions not derived
  // from std::exception are not caught.
  try {
    return std::forward<Body>(body)();
  } catch (const StepFailure&) {
    throw;
  } catch (const std::exception& e) {
    throw StepFailure(e.what(), std::current_exception());
  }
}

// The kit's providers with the pass's meter, in the form the processing calls take.
processing::ProcessingInference processing_inference(const AutoProcessContext& context) {
  processing::ProcessingInference out{.registry = context.registry, .services = context.services};
  // The observer is set on the copy made above, and the context's own registry options stay as
  // they were.
  out.registry.observer = context.meter;
  return out;
}

DetectionOutcome detect_with_model(ProcessingHandle& handle, const AutoProcessContext& context) {
  // The adapter is passed to the detection by reference and has to live until the run has
  // returned.
  const std::unique_ptr<processing::SegmentNotebook> notebook =
      segment_notebook(handle, context.kit.env());
  processing::SegmentDetectionRun run = step([&] {
    return processing::detect_segments(*notebook, context.taxonomy, processing_inference(context),
                                       context.settings);
  });
  DetectionOutcome outcome;
  for (processing::FailedFile& failed : run.failed_files) {
    outcome.failed.push_back(
        {std::move(failed.file_id), std::move(failed.file_name), std::move(failed.error)});
  }
  for (processing::UnclassifiedFile& file : run.unclassified) {
    outcome.unclassified.push_back(
        {std::move(file.file_id), std::move(file.file_name), std::move(file.reason)});
  }
  return outcome;
}

// Carries out each step on the kit's notebook. No handle is kept between steps: each method binds
// or opens its own, so what one step hands to the next goes through the notebook's stored data.
class NotebookSteps final : public AutoProcessSteps {
 public:
  explicit NotebookSteps(const AutoProcessContext& context) : context_(context) {}

  std::vector<StagedFileSummary> list_staged_files() override {
    return step([&] {
      std::vector<StagedFileSummary> files;
      for (StagedFile& file : list_notebook_staged_files(notebook())) {
        // A file with no stored status counts as "pending", so the pass takes it like a newly
        // staged one.
        files.push_back({std::move(file.id), std::move(file.file_name),
                         file.processing_status.value_or(sdk::ProcessingStatus::Pending)});
      }
      return files;
    });
  }

  void mark_status(const StagedFileSummary& file, sdk::ProcessingStatus status,
                   std::optional<std::string_view> error) override {
    step([&] { update_staged_file_status(item_handle(notebook(), file.id), status, error); });
  }

  void prewarm_page_images(const std::vector<std::string>& file_ids) override {
    ProcessingHandle handle = open();
    // Preparation runs for both kinds of profile; the returns below skip only work that model
    // segmentation needs.
    step([&] {
      prepare_pending_files_for_processing(handle, file_ids, {.env = context_.kit.env()});
    });
    // The reference profile records whole files as segments without a model call, so it needs
    // neither stamped settings nor page images.
    if (context_.reference_profile) return;
    const processing::SegmentationSettings& settings = context_.settings;
    // Stamping comes before the next return, so the settings are recorded even for a mode that
    // draws no page images.
    step([&] { stamp_segmentation_settings(handle, file_ids, settings); });
    if (!processing::draws_page_images(settings)) return;
    const bool builtin = settings.page_image_engine == processing::PageImageEngine::Builtin;
    const std::string_view engine = processing::to_text(settings.page_image_engine);
    const PageImageRenderStats stats = step([&] {
      return render_page_images(handle, file_ids, processing::page_render_options(builtin),
                                {.env = context_.kit.env()});
    });
    processing_line(platform::LineLevel::Info,
                    "[auto-process] page images: {} rendered, {} reused, {} failed across {} "
                    "file(s) via {}",
                    stats.rendered, stats.reused, stats.failed, stats.files, engine);
    // Warns only when nothing usable came out: 0 rendered, 0 reused and 12 failed gives the
    // warning, while 1 rendered and 11 failed leaves just the line above. No failed pages also
    // means no warning. The pass continues in every case.
    if (stats.rendered == 0 && stats.reused == 0 && stats.failed > 0) {
      // Tells whether the chosen mode depends on the images. This only selects the wording of the
      // warning and does not change how detection runs.
      const bool reads_images = settings.payload == processing::SegmentationPayload::Thumbnails ||
                                settings.ladder == processing::SegmentationLadder::Transcribed;
      // The rasteriser is asked whether it draws a known-good page, so that the line blames the
      // library only when the library is at fault.
      const std::optional<std::string> broken =
          processing::probe_pdf_renderer(builtin, {.env = context_.kit.env()});
      // The warning has two independent halves: what the failure means for segmentation, and
      // whether the library or the files are to blame. A text from the probe means the rasterizer
      // could not draw even its own test page.
      processing_line(
          platform::LineLevel::Warn,
          "[auto-process] EVERY page render failed ({} pages, engine {}). {}. {}", stats.failed,
          engine,
          reads_images ? "Segmentation has nothing to read and will fall back to one "
                         "unclassified segment per file"
                       : "Segmentation is unaffected (it reads the inline PDF); the "
                         "second-reader check, if enabled, will report no-page-images",
          broken ? fmt::format("The rasterizer library is missing or cannot be loaded ({}): see "
                               "the PDFium library folder beside the addon, or "
                               "NORVA_PDFIUM_LIB_DIR",
                               *broken)
                 : fmt::format("The {} rasterizer works (it draws a known-good page): these "
                               "files' pages cannot be drawn",
                               engine));
    }
  }

  DetectionOutcome detect_segments() override {
    ProcessingHandle handle = open();
    DetectionOutcome outcome;
    // The reference branch fills only the failures. No file is reported as unclassified, since one
    // document per file is the intended result here.
    if (context_.reference_profile) {
      for (processing::FailedFile& failed :
           step([&] { return record_whole_file_segments(handle, context_.kit.env()); })) {
        outcome.failed.push_back(
            {std::move(failed.file_id), std::move(failed.file_name), std::move(failed.error)});
      }
      return outcome;
    }
    return detect_with_model(handle, context_);
  }

  std::vector<DocumentPlanEntry> split_documents() override {
    ProcessingHandle handle = open();
    // The split's own errors pass on: the pass's caller gets them as the processing family does.
    try {
      // This call does not use step(), which would turn the two processing error types into
      // StepFailure. They need their own catch clauses ahead of the general one to keep their
      // type.
      return split_and_store_segments(handle, context_.kit.env());
    } catch (const processing::ProcessingError&) {
      throw;
    } catch (const processing::ProcessingStoreError&) {
      throw;
    } catch (const std::exception& e) {
      throw StepFailure(e.what(), std::current_exception());
    }
  }

  void confirm_segments() override {
    ProcessingHandle handle = open();
    step([&] { confirm_all_segments(handle); });
  }

 private:
  NotebookHandle notebook() const {
    return bind_notebook_handle(context_.kit, context_.notebook_id);
  }
  // Opening goes through step(), so a notebook that cannot be opened is reported as a StepFailure
  // in each method that calls this.
  ProcessingHandle open() const {
    return step([&] { return open_processing_handle(notebook()); });
  }

  // Held by reference: the context must outlive this object, and settings changed in it would be
  // seen by later steps.
  const AutoProcessContext& context_;
};

// The kit error of a step's failure (see run_auto_process_task).
sdk::SdkError kit_error_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    // The cause chain is searched because step() may have wrapped the inference error. This check
    // comes first so that a reached token ceiling gets its own kit error with scope and token
    // counts, and not the more general translation below.
    if (const auto* inference = find_in_chain<inference::InferenceError>(e)) {
      if (const auto& ceiling = inference->spend_ceiling()) {
        return inference_service::notebook_token_ceiling(
            ceiling->scope_id, ceiling->dimension, ceiling->used_tokens, ceiling->ceiling_tokens);
      }
    }
    if (std::optional<sdk::SdkError> kit_error = translate_processing_errors(failure)) {
      return *kit_error;
    }
    // A failure that no translation recognises becomes a WorkflowRun error with its own text.
    return sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun, e.what());
  }
}

}  // namespace

// The returned object refers to `context`, so the caller must keep the context alive for as long
// as it uses the steps.
std::unique_ptr<AutoProcessSteps> notebook_steps(const AutoProcessContext& context) {
  return std::make_unique<NotebookSteps>(context);
}

// The mark is taken here, before the task reads any settings, and is handed over so that it lasts
// until the task returns.
AutoProcessSummary run_auto_process_task(sdk::NorvaKit& kit, std::string_view notebook_id,
                                         AutoProcessEvents& events) {
  return run_marked_auto_process_task(kit, begin_ingest(notebook_id), events);
}

AutoProcessSummary run_marked_auto_process_task(
    sdk::NorvaKit& kit, IngestMark mark, AutoProcessEvents& events,
    std::shared_ptr<inference::InferenceObserver> meter) {
  // Refers into `mark`, a by-value parameter that lives until this function returns; moving the
  // mark elsewhere earlier would leave the id unreliable.
  const std::string& notebook_id = mark.notebook_id();
  // The registry is built first so that a provider set-up that cannot be read ends the task
  // before anything changes; each model call of the pass builds its own from the same sources.
  inference::InferenceRegistryOptions registry =
      inference_service::InferenceService::for_kit(kit).registry_config();
  // The services the pass's model calls run on, with the addon run time's stop signal when the
  // pass runs inside it (the runtime is kept alive until the pass ends).
  const std::shared_ptr<dispatch::Runtime> runtime = dispatch::current_runtime();
  // A meter passed in is used as it is. Otherwise one is made over a shared pointer with no owner,
  // so releasing that pointer never deletes the caller's kit.
  if (!meter) {
    // The kit outlives the task: the call or the host that runs it holds it.
    meter = new_usage_meter(std::shared_ptr<sdk::NorvaKit>(std::shared_ptr<void>(), &kit),
                            notebook_id, "ingest");
  }
  // The services receive a pointer to the stop signal inside `runtime`. `runtime` is declared
  // earlier and so is destroyed after the context; without a runtime the pointer is null.
  AutoProcessContext context{.kit = kit,
                             .notebook_id = notebook_id,
                             .registry = std::move(registry),
                             .services = inference_service::process_inference_services(
                                 kit.env(), runtime ? &runtime->stop_signal() : nullptr),
                             .meter = std::move(meter)};
  context.taxonomy = load_document_type_settings(kit);
  {
    sdk::probe_sdk_state_lock(kit.state);
    context.settings = read_processing_settings(kit);
    context.reference_profile = resolve_ingest_profile_product(kit, notebook_id);
  }
  const processing::SegmentationSettings& mode = context.settings;
  // A contradictory mode is refused before the pass starts, so no file has been marked and no
  // event sent when this throws.
  if (const std::optional<std::string_view> why = processing::contradictory_mode(mode)) {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun,
                                   fmt::format("segmentation mode not available: {}", *why));
  }
  processing_line(platform::LineLevel::Info,
                  "[auto-process] segmentation mode payload={} ladder={} model={} boundaries={} "
                  "escalation={}",
                  processing::to_text(mode.payload), processing::to_text(mode.ladder), mode.model,
                  mode.boundaries == processing::SegmentBoundaries::Pages ? "pages" : "ranges",
                  mode.escalation_model);
  if (context.reference_profile) {
    processing_line(platform::LineLevel::Info,
                    "[auto-process] ingest profile {}: one document per file, no segmentation call",
                    "reference");
  }
  // Declared after the context it refers to, so it is destroyed first.
  const std::unique_ptr<AutoProcessSteps> steps = notebook_steps(context);
  try {
    return auto_process_pass(*steps, events);
  } catch (const sdk::SdkError&) {
    // An SdkError is already in the form callers expect and is passed on as it is. This clause has
    // to stand before the general one, which would translate it again.
    throw;
  } catch (const std::exception&) {
    throw kit_error_of(std::current_exception());
  }
}

std::string auto_process_stream(dispatch::Call& call) {
  // Parameters that cannot be parsed end the call here, before the notebook is marked for ingest.
  const auto p = json::parse_params<AutoProcessParams>(call.params);
  // A call without an event stream gets a sink that drops each event, so the pass runs the same
  // way and the caller still receives the summary.
  StreamEvents events(call.events != nullptr ? *call.events
                                             : dispatch::EventSink([](std::string) {}));
  return json::to_json(run_auto_process_task(call.kit, p.notebook_id, events));
}

}  // namespace norva::notebooks
