// The chat tool sync1_get_credit: the credit report of one Sync1 application (only one of the
// chat's pinned set when it has one) through the read-only GraphQL operation, with every account
// number masked; it keeps one credit-summary card per application and answers a summary line
// with the report as compact JSON (its tradelines cut to the first 50), the applicants' own
// OFAC/MLA screening and a note on how to read it.
//
// Threads: any; a call blocks its own thread. Errors: refusals and Sync1 failures are answer
// texts; the call throws only when the JSON writer fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::los_tools {

// The screening entry of an applicant with a report of its own: {"comments", "mla", "name",
// "ofac"}; none for an applicant without one.
std::optional<json::Value> applicant_screening_entry(const json::Value& applicant);
// "true" or "false" for a boolean; "not screened" for anything else or nothing.
std::string screening_flag_text(const json::Value* value);
std::string stat_tile(std::string_view label, std::string_view value);
// The average score as a whole number: an integer as it is, another number rounded half away
// from zero; none for anything else.
std::optional<int64_t> rounded_score(const json::Value& score);
std::string render_credit_card(int64_t id, const json::Value& average_score,
                               const json::Value& report,
                               const std::vector<json::Value>& screening);

chat::ToolHandle make_sync1_get_credit(chat::ToolVariant variant);

}  // namespace norva::los_tools
