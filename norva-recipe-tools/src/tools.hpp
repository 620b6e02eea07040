// The recipe, skill and interface tools of this component, as the addon's tool table lists them.
#pragma once

#include "norva-chat/src/tool_table.hpp"

namespace norva::recipe_tools {

chat::ToolList recipe_tools() noexcept;

}  // namespace norva::recipe_tools
