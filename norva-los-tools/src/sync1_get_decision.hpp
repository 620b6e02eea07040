// The chat tool sync1_get_decision: the latest credit decision on one Sync1 application (only one
// of the chat's pinned set when it has one), joined with the application's state, decision and
// booked loan as GraphQL shows them into one decision document; it keeps one loan-decision card
// per application and answers a summary line with the document as compact JSON.
//
// The document: {"applicationId", "decision", "latestDecision", "loan", "state"}, null for what
// GraphQL did not give. decision_field reads a field from the latest decision first, then from
// the GraphQL decision.
//
// Threads: any; a call blocks its own thread. Errors: refusals and Sync1 failures are answer
// texts; the call throws only when the JSON writer fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::los_tools {

// The value at "/latestDecision{latest}" when present and not null, else at
// "/decision{decision}" under the same rule; none otherwise.
std::optional<json::Value> decision_field(const json::Value& document, std::string_view latest,
                                          std::string_view decision);
// A condition's text: a string as it is; an object's trimmed, non-blank `codeName`; else
// "Condition {codeId}" for an integer `codeId`; else none.
std::optional<std::string> decision_condition_text(const json::Value& condition);
std::string render_decision_card(int64_t id, const json::Value& document);

chat::ToolHandle make_sync1_get_decision(chat::ToolVariant variant);

}  // namespace norva::los_tools
