/*
 * Builds the report line of one tool from its recorded input keys, using the caller's `listed` set
 * to drop repeats.
 */
#include "norva-chat-sessions/src/tool_inputs.hpp"
#include "norva-json/src/value.hpp"

#include <fmt/format.h>

namespace norva::chat_sessions {

std::optional<std::string> tool_inputs_line(std::string_view tool,
                                            std::set<std::string, std::less<>>& listed,
                                            const json::Value& request) {
  if (!listed.emplace(tool).second) return std::nullopt;
  std::string keys;
  const json::Value* by_tool = request.find("keysByTool");
  // A missing member or a value that is not an array stays null through these steps and ends as
  // "no inputs recorded".
  const json::Value* recorded = by_tool != nullptr ? by_tool->find(tool) : nullptr;
  const json::Array* array = recorded != nullptr ? recorded->as_array() : nullptr;
  bool any = false;
  if (array != nullptr) {
    for (const json::Value& element : *array) {
      const json::String* key = element.as_string();
      // Elements that are not strings are skipped: ["a", 3, "b"] gives "a, b".
      if (key == nullptr) continue;
      if (any) keys += ", ";
      keys += key->view();
      any = true;
    }
  }
  if (!any) return fmt::format("- {}: no inputs recorded", tool);
  return fmt::format("- {}: {}", tool, keys);
}

}  // namespace norva::chat_sessions
