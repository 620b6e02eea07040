// The `runs` family: recipe runs started by the desktop application. `runs.executeRecipe`
// (streamed) runs one recipe in one notebook, sends each workflow event to the stream as it
// happens and answers the run's RecipeRunResult. The family's other operations belong to the
// work queue and are not part of this addon yet.
#pragma once

#include "norva-dispatch/src/family.hpp"

namespace norva::recipe {

extern const dispatch::FamilyTable kRunsFamily;

}  // namespace norva::recipe
