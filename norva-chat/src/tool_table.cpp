/*
 * Looks a tool name up by a linear scan of the lists, which the returned closure holds only as a
 * span.
 */
#include "norva-chat/src/tool_table.hpp"

namespace norva::chat {

ToolMaker table_tool_maker(std::span<const ToolList> lists) {
  return [lists](std::string_view name, ToolVariant variant) -> ToolHandle {
    for (const ToolList& list : lists)
      for (const ToolEntry& entry : list)
        if (entry.name == name) return entry.make(variant);
    return nullptr;
  };
}

}  // namespace norva::chat
