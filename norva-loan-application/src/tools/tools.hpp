// The chat tools of loan applications, as the addon's tool table lists them.
#pragma once

#include "norva-chat/src/tool_table.hpp"

namespace norva::loan_application {

chat::ToolList loan_application_tools() noexcept;

}  // namespace norva::loan_application
