// The loan and customer look-up tools of this component, as the addon's tool table lists them.
#pragma once

#include "norva-chat/src/tool_table.hpp"

namespace norva::loan_tools {

chat::ToolList loan_tools() noexcept;

}  // namespace norva::loan_tools
