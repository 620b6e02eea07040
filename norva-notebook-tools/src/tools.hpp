// The notebook tools of this component, as the addon's tool table lists them.
#pragma once

#include "norva-chat/src/tool_table.hpp"

namespace norva::notebook_tools {

chat::ToolList notebook_tools() noexcept;

}  // namespace norva::notebook_tools
