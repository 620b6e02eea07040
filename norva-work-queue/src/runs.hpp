// The bookkeeping of workflow runs: the runs of a notebook, their steps, token totals and model
// calls, kept in the notebook's own file by its store (norva-notebook-file, the one writer of
// those tables). The `runs` family's methods (family.cpp) and the recipe runner record their
// runs through these operations.
//
// Threads: any thread. Each operation resolves the notebook, works on its file and closes it;
// it holds no lock of its own and the kit's state lock only while the notebook resolves.
// Errors: sdk::SdkError: the resolution's (an unknown notebook is NotebookLifecycle), and Store
// around the notebook file's error (a duplicate run id, a busy file).
#pragma once

#include <string_view>

#include "norva-notebook-file/src/records.hpp"
#include "norva-work-queue/src/records.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::work_queue {

// Records the run "pending" in the notebook, made at `input.created_at` or now (the kit's
// clock), with the provenance given or none. Answers the run as stored.
notebook_file::WorkflowRun create_workflow_run(sdk::NorvaKit& kit, std::string_view notebook_id,
                                               const CreateWorkflowRunInput& input);

// Sets the fields that `update` holds, and the run's updated_at to now. A run that does not exist
// changes nothing.
void report_run_status(sdk::NorvaKit& kit, std::string_view notebook_id, std::string_view run_id,
                       const notebook_file::WorkflowRunUpdate& update);

// The change that a status update read from a call makes: each field it holds is set.
notebook_file::WorkflowRunUpdate run_update(const WorkflowRunStatusUpdate& update);

// Whether the run passes every filter the query holds (its page aside).
bool run_matches(const WorkflowRunQuery& query, const notebook_file::WorkflowRun& run);

// The model call as its run's step records it (its run, step row and notebook are the store's
// to fill in).
notebook_file::WorkflowRunStepLlmCall llm_call_row(const WorkflowRunStepLlmCallRecord& call);

}  // namespace norva::work_queue
