// The loan-origination application tools of this component, as the addon's tool table lists
// them.
#pragma once

#include "norva-chat/src/tool_table.hpp"

namespace norva::los_tools {

chat::ToolList los_tools() noexcept;

}  // namespace norva::los_tools
