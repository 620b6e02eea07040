// The `runs` family: workflow runs and the recipe runs started by the desktop application.
// `runs.executeRecipe` (streamed) runs one recipe in one notebook, sends each workflow event to
// the stream as it happens and answers the run's RecipeRunResult. The family's callJson methods,
// the bookkeeping of a notebook's runs, their steps and model calls, are the work queue's
// (norva-work-queue/src/family.hpp); the table lives here because the recipe runner lies above
// the work queue.
#pragma once

#include "norva-dispatch/src/family.hpp"

namespace norva::recipe {

extern const dispatch::FamilyTable kRunsFamily;

}  // namespace norva::recipe
