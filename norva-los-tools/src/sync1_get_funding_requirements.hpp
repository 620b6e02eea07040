// The chat tool sync1_get_funding_requirements: the funding requirements of one Sync1
// application (only one of the chat's pinned set when it has one), deleted ones dropped, counted
// as outstanding or received; it keeps one funding-requirements card per application and
// answers a summary line with the requirements as compact JSON.
//
// Threads: any; a call blocks its own thread. Errors: refusals and Sync1 failures are answer
// texts; the call throws only when the JSON writer fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-json/src/value.hpp"

namespace norva::los_tools {

// The card of the requirements left (deleted ones already dropped); `complete` is Sync1's
// verdict when it gave one.
std::string render_funding_card(int64_t id, const json::Value::Array& requirements,
                                std::optional<bool> complete);

chat::ToolHandle make_sync1_get_funding_requirements(chat::ToolVariant variant);

}  // namespace norva::los_tools
