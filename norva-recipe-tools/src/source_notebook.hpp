// The chat's selected source notebook as the recipe tools read it.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "norva-chat/src/context/chat_context.hpp"

namespace norva::recipe_tools {

struct SourceNotebook {
  std::string id;
  std::string name;
};

// The notebook the chat's recipe runs read; none when the chat has selected none.
std::optional<SourceNotebook> selected_source_notebook(const chat::ChatContext& context,
                                                       std::stop_token stop = {});

}  // namespace norva::recipe_tools
