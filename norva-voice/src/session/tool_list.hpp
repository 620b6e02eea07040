// Which of an assistant's tools a voice session offers the voice model.
#pragma once

#include <string_view>
#include <vector>

#include "norva-chat/src/tool.hpp"
#include "norva-voice/src/realtime/client.hpp"

namespace norva::voice {

// The definitions of the tools the registry grants to `agent_key`, in the registry's order,
// without typed-chat-only tools and without the four that only a typed chat can show
// ("highlight_ui", "generate_image", "set_image_defaults", "analyze_credit_report").
std::vector<RealtimeTool> voice_tool_definitions(const chat::ToolRegistry& registry,
                                                 std::string_view agent_key);

}  // namespace norva::voice
