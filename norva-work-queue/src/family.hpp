// The `jobs`, `workQueue` and `runMessages` families and the callJson methods of `runs`:
// scheduled jobs, the persistent work queue, the messages of a workflow run's steps and the
// bookkeeping of the runs themselves. Names are matched whole and exactly; parameters are decoded
// before anything runs. Refusals are the kit's WorkflowRun error; store failures the kit's
// RuntimeState or Store errors; kit errors pass unchanged.
#pragma once

#include <span>

#include "norva-dispatch/src/family.hpp"

namespace norva::work_queue {

extern const dispatch::FamilyTable kJobsFamily;
extern const dispatch::FamilyTable kWorkQueueFamily;
extern const dispatch::FamilyTable kRunMessagesFamily;

// The `runs` methods of callJson: runs.create, get, list, query, update, startStep,
// completeStep, failStep, addTokenUsage, recordStepLlmCall and llmCalls. The family's table is
// norva-recipe's, beside its streamed runs.executeRecipe (the recipe runner lies above this
// component), and lists these as its callJson methods; its error table maps the notebook file's
// errors to the kit's Store error.
extern const std::span<const dispatch::Method> kRunsMethods;

}  // namespace norva::work_queue
