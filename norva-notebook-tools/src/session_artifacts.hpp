// The chat session's own artifacts and recipes as the model reads them: `read_artifact` (one
// artifact by id, or the script of a catalog recipe by its `recipe://` address, a window of
// lines at a time; binary artifacts are named, not read), `list_artifacts` (one line per
// artifact the session keeps), and `recall_memory` (one detail of the institution memory by its
// title, through the recall callback the turn runner gives it; not a built-in tool).
//
// Nothing here writes. Failures of the context pass through; every refusal is an answer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/turn_hooks.hpp"
#include "norva-notebook-tools/src/draft_edits.hpp"

namespace norva::notebook_tools {

inline constexpr std::string_view kRecipeAddressPrefix = "recipe://";

// The answer for a catalog recipe read through its address: the header (key, version, name,
// source, tier, seal, whether it is the version that runs, the body's kind and line count) and
// the window of its script (or of its bundle when it has none).
std::string recipe_artifact_header(const CatalogRecipe& recipe, uint64_t offset,
                                   std::optional<uint64_t> limit);

chat::ToolHandle make_read_artifact(chat::ToolVariant variant);
chat::ToolHandle make_list_artifacts(chat::ToolVariant variant);

// The turn's `recall_memory` tool over its recall callback (the turn's tool maker).
chat::ToolHandle make_recall_memory(chat::SharedRecallCallback recall);

}  // namespace norva::notebook_tools
