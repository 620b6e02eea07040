// The chat tools built into this program, as tables: each tool component lists its tools by
// name with the function that builds one, and the addon joins the lists into the kit's
// ToolMaker (norva-node/src/tools.cpp). Tables are constants; any thread may read them.
#pragma once

#include <span>
#include <string_view>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/tool.hpp"

namespace norva::chat {

// One tool of a component's table: its registered name and its builder. A builder that has
// nothing for a variant gives null (only `calculate_payment` has a second variant).
struct ToolEntry {
  std::string_view name;
  ToolHandle (*make)(ToolVariant variant);
};
using ToolList = std::span<const ToolEntry>;

// The maker over the given tables: the first entry of that name, in the order of the lists;
// null for a name no table holds. The lists must outlive the maker (they are constants).
ToolMaker table_tool_maker(std::span<const ToolList> lists);

}  // namespace norva::chat
