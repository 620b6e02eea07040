// Chat tools over CU*Answers members: `cuanswers_search_members` (members by name, one line per
// match with its holdings), `cuanswers_get_member` (one member's profile, saved as a "customer"
// card) and `cuanswers_get_member_details` (owners, direct deposits, or dividends and interest).
//
// Threads: any; a call blocks on the connector and, for the profile, the chat's notebook.
#pragma once

#include <string>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::banking_tools {

// "{display name} — {AccountBase}" and ": {holdings}" when the member has any.
std::string member_match_line(const json::Value& match);

// The result of a member search for `searched` (the names searched) from the connector's answer.
chat::ToolOutput member_search_result(const json::Value& answer, std::string_view searched);

// "this year dividends {}, interest {}" and "; {year} dividends {}, interest {}" for the
// previous year when the answer has one.
std::string tax_summary_text(const json::Value& answer);

chat::ToolHandle make_cuanswers_search_members(chat::ToolVariant variant);
chat::ToolHandle make_cuanswers_get_member(chat::ToolVariant variant);
chat::ToolHandle make_cuanswers_get_member_details(chat::ToolVariant variant);

}  // namespace norva::banking_tools
