// `lookup_customer`: finds members in the DCI core customer service by name, customer number,
// tax id, birth date, phone or account number, reads each found customer's accounts a few at a
// time, leaves one "customer" card and answers with a sentence and the JSON document. Every
// failure of DCI is an answer text; a failed settings read fails the call.
//
// Threads: any; a call blocks on DCI (the account requests on the addon's blocking pool when it
// runs, else on a few threads of its own) and on the chat's notebook.
#pragma once

#include <string>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::loan_tools {

// The account requests of one page that run at once.
inline constexpr size_t kAccountRequestsAtOnce = 8;

// The search request's body, or none when the arguments hold no criterion.
std::optional<std::string> dci_customer_search_body(const json::Value& arguments);

chat::ToolHandle make_lookup_customer(chat::ToolVariant variant);

}  // namespace norva::loan_tools
