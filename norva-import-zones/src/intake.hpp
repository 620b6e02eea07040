// The pieces of document intake that a loan-system intake builds on: the refusal of a processing
// mode that cannot run an intake, notebook flags, staging with the automatic processing pass,
// and the intake recipe run.
//
// A flag is the notebook artifact "flag-{name}" of type "flag" holding a JSON value
// ("application/json"), referenced {"kind": name}; saving one replaces the earlier one in one
// write.
//
// The intake recipe run is the kit's recipe runner (installed with the host's recipe runner) on
// the notebook, run to its end on the caller's thread, with "recipe_started" before and
// "recipe_finished" after it when a keeper is given.
//
// Errors: kit errors (SdkError); the refusals are WorkflowRun: "intake refused: {mode check}",
// "ingest task panicked: {}", "the intake recipe runner is not built into this addon yet".
// Threads: a worker thread (every call blocks on notebook files and the pass).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/value.hpp"
#include "norva-notebooks/src/staged/staging.hpp"

namespace norva::sdk {
class NorvaKit;
}
namespace norva::work_queue {
class IntakeNotebookKeeper;
}

namespace norva::import_zones {

// Throws "intake refused: {}" when check_intake_processing_mode refuses.
void require_intake_processing_mode(sdk::NorvaKit& kit);

void save_notebook_flag(sdk::NorvaKit& kit, std::string_view notebook_id, std::string_view name,
                        const json::Value& value);
// The flag's stored text; none when the notebook has no such flag.
std::optional<std::string> read_notebook_flag_text(sdk::NorvaKit& kit, std::string_view notebook_id,
                                                   std::string_view name);

struct FileToStage {
  std::string name;
  std::vector<uint8_t> bytes;
};
// Stages each file (its media type from its name) and runs the automatic processing pass on the
// notebook's staged files on the blocking pool (on the caller's thread outside the addon's run
// time). Answers what was staged.
std::vector<notebooks::StagingOutcome> ingest_staged_files(sdk::NorvaKit& kit,
                                                           std::string_view notebook_id,
                                                           const std::vector<FileToStage>& files);

struct IntakeRunRequest {
  std::string run_id;
  std::string notebook_id;
  std::string recipe_key;
  std::optional<std::string> product_key;
  json::Value params;  // an object
};
// Runs one request to its end and answers the run's result.
using IntakeRecipeRunner = std::function<json::Value(sdk::NorvaKit&, const IntakeRunRequest&)>;
void set_intake_recipe_runner(const sdk::NorvaKit& kit, IntakeRecipeRunner runner);

struct IntakeRun {
  std::string run_id;
  json::Value result;
};
// What one loan intake gave: its LoanIntakeResult.
struct LoanIntakeOutcome {
  enum class State { Ingested, NoDocuments, LoanNotFound };
  State state = State::Ingested;
  std::optional<std::string> notebook_id;
  uint64_t to_fetch = 0;
  uint64_t staged = 0;
  std::optional<std::string> run_id;
  std::optional<std::string> note;  // why the recipe run could not start
};
// The written LoanIntakeResult {status, notebookId, documentsFetched, documentsStaged, runId,
// recipeError}: all six keys, null for what is absent.
std::string loan_intake_result_json(const LoanIntakeOutcome& outcome);

// A new run id from the kit's Env, then the run.
IntakeRun start_intake_run(sdk::NorvaKit& kit, std::string_view notebook_id,
                           const std::optional<std::string>& product_key,
                           std::string_view recipe_key, const json::Value& params,
                           work_queue::IntakeNotebookKeeper* keeper);

}  // namespace norva::import_zones
