/*
 * Offers the building blocks of a document intake: refusing an unusable processing mode, keeping
 * named flags in a notebook, staging files and processing them, starting a recipe run and writing
 * the outcome as JSON. Failures found here become WorkflowRun errors through refuse(). The recipe
 * runner is kept in a slot of the kit, so set_intake_recipe_runner has to be called on a kit
 * before start_intake_run can succeed on it.
 */
#include "norva-import-zones/src/intake.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "norva-dispatch/src/runtime.hpp"
#include "norva-import-zones/src/importer.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/artifacts/facade.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/processing/auto_process.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-processing/src/upload_gate.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-work-queue/src/keeper.hpp"

namespace norva::import_zones {

namespace {

[[noreturn]] void refuse(std::string text) {
  throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun, std::move(text));
}

// The id follows from the name alone, \"done\" giving \"flag-done\", so saving a flag again meets
// its existing row and reading needs no search.
std::string flag_id(std::string_view name) { return fmt::format("flag-{}", name); }

struct IntakeRunnerSlot {
  Mutex mutex;
  IntakeRecipeRunner runner GUARDED_BY(mutex);
};

}  // namespace

// Unlike the zone import, which logs the reason and shows a general sentence, this puts the reason
// into the error itself.
void require_intake_processing_mode(sdk::NorvaKit& kit) {
  if (const std::optional<std::string> refusal = check_intake_processing_mode(kit))
    refuse(fmt::format("intake refused: {}", *refusal));
}

void save_notebook_flag(sdk::NorvaKit& kit, std::string_view notebook_id, std::string_view name,
                        const json::Value& value) {
  const std::string text = json::to_string(value);
  notebook_file::ArtifactRow row;
  row.id = flag_id(name);
  row.notebook_id = std::string(notebook_id);
  row.provenance = std::string(sdk::to_text(sdk::ArtifactProvenance::System));
  row.artifact_type = "flag";
  row.mime_type = "application/json";
  row.inputs = "[]";
  row.created_at = platform::format_utc_millis(kit.env().now());
  const notebook_file::NewArtifactRef refs[] = {{"kind", std::string(name), "string"}};
  // A view of `text`, without a copy, so `text` has to live until the insert is done.
  const std::span<const uint8_t> content(reinterpret_cast<const uint8_t*>(text.data()),
                                         text.size());
  notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(kit, notebook_id);
  // One write: a stored flag keeps its row and takes the new content and reference.
  db.insert_new_artifact({row, content, refs}, notebook_file::ExistingArtifact::Update);
}

std::optional<std::string> read_notebook_flag_text(sdk::NorvaKit& kit, std::string_view notebook_id,
                                                   std::string_view name) {
  return notebooks::get_artifact_text(notebooks::item_handle(
      notebooks::bind_notebook_handle(kit, std::string(notebook_id)), flag_id(name)));
}

std::vector<notebooks::StagingOutcome> ingest_staged_files(sdk::NorvaKit& kit,
                                                           std::string_view notebook_id,
                                                           const std::vector<FileToStage>& files) {
  const notebooks::NotebookHandle notebook =
      notebooks::bind_notebook_handle(kit, std::string(notebook_id));
  std::vector<notebooks::StagingOutcome> staged;
  // The first file that can't be staged ends the intake with an error, before the processing pass
  // starts; the zone import would skip such a file and go on.
  for (const FileToStage& file : files) {
    const notebooks::StagingItem item{
        file.name, std::string(processing::mime_type_for_extension(file.name)), file.bytes};
    try {
      staged.push_back(notebooks::stage_files(notebook, item));
    } catch (const notebooks::StagingError& e) {
      refuse(e.what());
    }
  }
  auto pass = [&kit, id = std::string(notebook_id)] {
    notebooks::AutoProcessEvents no_events;
    notebooks::run_auto_process_task(kit, id, no_events);
  };
  // Without a runtime there is nowhere to hand the pass, so it runs on the calling thread and its
  // exceptions reach the caller unchanged.
  if (!dispatch::current_runtime()) {
    pass();
    return staged;
  }
  try {
    dispatch::run_blocking(pass);
  } catch (const dispatch::BlockingTaskError& e) {
    // A panic becomes a refusal with its text; other kinds of task error go on to the caller as
    // they are.
    if (e.kind() != dispatch::BlockingTaskErrorKind::Panicked) throw;
    refuse(fmt::format("ingest task panicked: {}", e.what()));
  }
  return staged;
}

std::string loan_intake_result_json(const LoanIntakeOutcome& outcome) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("status");
  // Has no default, so a compiler can warn about a state without a case; such a state would leave
  // the key \"status\" without a value.
  switch (outcome.state) {
    case LoanIntakeOutcome::State::Ingested: w.string_value("ingested"); break;
    case LoanIntakeOutcome::State::NoDocuments: w.string_value("noDocuments"); break;
    case LoanIntakeOutcome::State::LoanNotFound: w.string_value("loanNotFound"); break;
  }
  // Writes the key even when there is no text, so readers find the same keys in each result:
  // without a notebook, notebookId is null, not absent.
  auto optional_text = [&w](std::string_view key, const std::optional<std::string>& text) {
    w.key(key);
    if (text) {
      w.string_value(*text);
    } else {
      w.null_value();
    }
  };
  optional_text("notebookId", outcome.notebook_id);
  w.key("documentsFetched");
  w.u64_value(outcome.to_fetch);
  w.key("documentsStaged");
  w.u64_value(outcome.staged);
  optional_text("runId", outcome.run_id);
  optional_text("recipeError", outcome.note);
  w.end_object();
  return out;
}

void set_intake_recipe_runner(const sdk::NorvaKit& kit, IntakeRecipeRunner runner) {
  IntakeRunnerSlot& slot = kit.slot<IntakeRunnerSlot>();
  // Guards the replacement against a start_intake_run that is copying the runner on another
  // thread.
  const MutexLock lock(slot.mutex);
  slot.runner = std::move(runner);
}

IntakeRun start_intake_run(sdk::NorvaKit& kit, std::string_view notebook_id,
                           const std::optional<std::string>& product_key,
                           std::string_view recipe_key, const json::Value& params,
                           work_queue::IntakeNotebookKeeper* keeper) {
  IntakeRecipeRunner runner;
  {
    IntakeRunnerSlot& slot = kit.slot<IntakeRunnerSlot>();
    const MutexLock lock(slot.mutex);
    // Copied out so that the call below runs without the lock: a long recipe then doesn't block
    // set_intake_recipe_runner, and a runner replaced meanwhile stays alive for this run.
    runner = slot.runner;
  }
  if (!runner) refuse("the intake recipe runner is not built into this addon yet");
  // The run id is made here, so the runner and the returned IntakeRun carry the same one. Params
  // that are not an object, such as null or an array, are replaced by an empty object.
  IntakeRunRequest request{
      .run_id = kit.env().new_uuid(),
      .notebook_id = std::string(notebook_id),
      .recipe_key = std::string(recipe_key),
      .product_key = product_key,
      .params = params.is_object() ? params : json::Value(json::Value::Object{})};
  if (keeper) keeper->record("recipe_started");
  IntakeRun run{.run_id = request.run_id, .result = runner(kit, request)};
  // Reached when the runner returns; if it throws, the keeper is left with \"recipe_started\" as
  // the last of these two records.
  if (keeper) keeper->record("recipe_finished");
  return run;
}

}  // namespace norva::import_zones
