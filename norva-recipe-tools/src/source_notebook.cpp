/*
 * Takes the chat's pinned source as both the id and the name, without looking the notebook up.
 */
#include "norva-recipe-tools/src/source_notebook.hpp"

namespace norva::recipe_tools {

std::optional<SourceNotebook> selected_source_notebook(const chat::ChatContext& context,
                                                       std::stop_token) {
  if (context.pinned_source) return SourceNotebook{*context.pinned_source, *context.pinned_source};
  return std::nullopt;
}

}  // namespace norva::recipe_tools
