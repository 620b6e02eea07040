// The chat tool sync1_get_crosssells: the cross-sell opportunities Sync1 found for one
// application (only one of the chat's pinned set when it has one): per loan product, the debts
// it could refinance or the reasons it does not fit, account numbers masked; it keeps one
// cross-sell card per application and answers a count with the products as compact JSON.
//
// Threads: any; a call blocks its own thread. Errors: refusals and Sync1 failures are answer
// texts (a failure naming HTTP 404 is the no-application text); the call throws only when the
// JSON writer fails.
#pragma once

#include <cstdint>
#include <string>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-json/src/value.hpp"

namespace norva::los_tools {

std::string render_crosssell_card(int64_t id, const json::Value::Array& products);

chat::ToolHandle make_sync1_get_crosssells(chat::ToolVariant variant);

}  // namespace norva::los_tools
