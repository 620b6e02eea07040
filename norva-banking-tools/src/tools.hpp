// The member and banking tools of this component, as the addon's tool table lists them.
#pragma once

#include "norva-chat/src/tool_table.hpp"

namespace norva::banking_tools {

chat::ToolList banking_tools() noexcept;

}  // namespace norva::banking_tools
