// The chat tools built into the addon: the tool tables of the tool components, joined into the
// maker that every kit the addon opens uses, and the tools a turn builds around its own hooks.
#pragma once

#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat/src/agent_profiles.hpp"

namespace norva::node {

chat::ToolMaker addon_tool_maker();
// Registers, once per process, the cards the addon's tools draw for stored records (the order
// card) and the form-key mappings of the tools whose forms are drawn in the chat (the order
// form); later calls do nothing.
void install_addon_tool_hooks();
chat_service::TurnToolMakers addon_turn_tool_makers();

}  // namespace norva::node
