// The `jobs`, `workQueue` and `runMessages` families: scheduled jobs, the persistent work queue
// and the messages of a workflow run's steps. Names are matched whole and exactly; parameters
// are decoded before anything runs. Refusals are the kit's WorkflowRun error; store failures
// the kit's RuntimeState or Store errors; kit errors pass unchanged.
#pragma once

#include "norva-dispatch/src/family.hpp"

namespace norva::work_queue {

extern const dispatch::FamilyTable kJobsFamily;
extern const dispatch::FamilyTable kWorkQueueFamily;
extern const dispatch::FamilyTable kRunMessagesFamily;

}  // namespace norva::work_queue
