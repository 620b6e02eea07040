// The chat tool sync1_get_application: opens one Sync1 loan application by its number (only one
// of the chat's pinned set when it has one), fills in its state from GraphQL when the reply has
// none, masks tax ids and account numbers, pins it when the chat has no set ("drill-down"),
// keeps one loan-detail card per application, and answers a summary line with the masked
// application as compact JSON.
//
// Threads: any; a call blocks its own thread. Errors: refusals and Sync1 failures are answer
// texts; the call throws only when the JSON writer fails.
#pragma once

#include <cstdint>
#include <string>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::los_tools {

// The loan-detail card of a masked application.
std::string render_application_card(int64_t id, const json::Value& application);

chat::ToolHandle make_sync1_get_application(chat::ToolVariant variant);

}  // namespace norva::los_tools
