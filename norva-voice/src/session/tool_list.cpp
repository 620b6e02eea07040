/*
 * Builds the tool list for the voice model by passing the registry's grants through two filters,
 * the tool's own typed-chat flag and a fixed list of names, and moving what remains into
 * RealtimeTool values.
 */
#include "norva-voice/src/session/tool_list.hpp"

#include <algorithm>
#include <array>

namespace norva::voice {

namespace {

constexpr std::array<std::string_view, 4> kNeverSpoken = {
    "highlight_ui", "generate_image", "set_image_defaults", "analyze_credit_report"};

}  // namespace

std::vector<RealtimeTool> voice_tool_definitions(const chat::ToolRegistry& registry,
                                                 std::string_view agent_key) {
  std::vector<RealtimeTool> out;
  for (const chat::ToolHandle& tool : registry.tools_by_name(agent_key)) {
    if (tool->typed_chat_only()) continue;
    chat::ToolDefinition d = tool->definition();
    // The name is checked while `d` is still whole, since its strings are moved out below.
    if (std::find(kNeverSpoken.begin(), kNeverSpoken.end(), d.name) != kNeverSpoken.end()) {
      continue;
    }
    out.push_back(
        RealtimeTool{std::move(d.name), std::move(d.description), std::move(d.input_schema)});
  }
  return out;
}

}  // namespace norva::voice
