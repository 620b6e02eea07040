// The chat tools built into the addon: the tool tables of the tool components, joined into the
// maker that every kit the addon opens uses.
#pragma once

#include "norva-chat/src/agent_profiles.hpp"

namespace norva::node {

chat::ToolMaker addon_tool_maker();

}  // namespace norva::node
