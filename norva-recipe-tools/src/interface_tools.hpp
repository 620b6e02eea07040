// The guide's interface tools: `highlight_ui` (points at one of the application's interface
// anchors; the application draws the highlight from the call's input) and
// `file_support_ticket` (checks a support ticket's area, severity, summary and detail and
// answers that the draft is ready; it stores and sends nothing: the person files it with
// support.submitTicket).
//
// Both answer with texts and never fail; neither calls the host. Any thread.
#pragma once

#include "norva-chat/src/agent_profiles.hpp"

namespace norva::recipe_tools {

chat::ToolHandle make_highlight_ui(chat::ToolVariant variant);
chat::ToolHandle make_file_support_ticket(chat::ToolVariant variant);

}  // namespace norva::recipe_tools
