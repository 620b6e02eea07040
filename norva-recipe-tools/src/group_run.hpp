// `run_recipe_on_group`: runs one catalog recipe over the notebooks of the chat's notebook group
// (select_notebook_group) or of its notebook selection (find_notebooks), in two steps.
//
// Without `confirm` it resolves the recipe and the notebooks, classifies each notebook's
// readiness, saves a single-use "group-run-pending" record in the chat and answers a preview;
// with a ready notebook it also draws the Run form. Nothing runs. The person presses Run; the
// form's submission is a user message whose last line names this tool with the form's values,
// and the model calls the tool again with them and `confirm` true. The batch runs only when the
// user's latest message is that very submission, with the call's values, and the newest pending
// record still matches the recipe, the source and its notebooks and is unused; the record is
// marked used first. A typed "yes" never starts a batch, nor does a spoken turn.
//
// Threads: any; a call blocks on the host, a batch for all its runs. Failures: the arguments
// (missing recipeKey, a wrong source), no or several matching recipes, the host's reads of the
// source, the listing and the library, and a failed save of the used record.
#pragma once

#include <string>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::recipe_tools {

inline constexpr size_t kBatchNotebookCap = 50;

// "f", the milliseconds since the Unix epoch (0 before it) and this tool's own process-wide
// counter, in decimal.
std::string batch_form_token(platform::Env& env);

chat::ToolHandle make_run_recipe_on_group(chat::ToolVariant variant);

}  // namespace norva::recipe_tools
