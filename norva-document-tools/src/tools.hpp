// The document tools of this component, as the addon's tool table lists them.
#pragma once

#include "norva-chat/src/tool_table.hpp"

namespace norva::document_tools {

chat::ToolList document_tools() noexcept;

}  // namespace norva::document_tools
