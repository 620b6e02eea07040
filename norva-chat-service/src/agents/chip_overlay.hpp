// The quick-tool buttons that accepted proposals added for an agent (the chip overlay), read from
// the institution memory's store for the memory owner, and the catalogue of quick tools that
// proposals may offer: each tool's quick-tool form labels.
//
// Reading never fails its caller: without a memory owner the overlay is empty; a store that
// cannot be read is logged as "proposals: chip overlay unreadable: {}" and gives none.
//
// Threads: any; the memory store serialises its own reads.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat-service/src/agents/tool_set.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_service {

// For each tool name, the labels of its quick tools, in the order its forms list them.
using QuickToolCatalogue = std::map<std::string, std::vector<std::string>, std::less<>>;

// The catalogue of a registry: every tool with at least one quick-tool form.
QuickToolCatalogue quick_tool_catalogue_of(const chat::ToolRegistry& registry);
// The catalogue of the kit's standard tools, built once for the kit on first use.
const QuickToolCatalogue& quick_tool_catalogue(sdk::NorvaKit& kit);

// The overlay of the agent key (as given), in stored order (created time, tool, label), keeping
// only the chips whose tool still offers a quick tool with that label.
ChipOverlay read_chip_overlay(sdk::NorvaKit& kit, std::string_view agent_key);
// The same; the name the turn and the chat methods call it by.
ChipOverlay quick_tool_chip_overlay(sdk::NorvaKit& kit, std::string_view agent_key);

}  // namespace norva::chat_service
