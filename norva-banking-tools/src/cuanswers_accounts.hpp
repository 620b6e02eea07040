// Chat tools over CU*Answers accounts: `cuanswers_list_accounts` (a member's accounts with their
// balances, or one account's detail by kind) and `cuanswers_get_account_activity` (posted
// transactions, pending items or held funds page by page, or one transaction), and
// `cuanswers_get_loan_options` (a loan's payment options and, with a term, the recalculated
// payment).
//
// Threads: any; a call blocks on the connector.
#pragma once

#include <string>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::banking_tools {

// "{name}{ (suffix)}: {available, balance, due, payoff, DELINQUENT}" of one account object.
std::string account_summary_line(const json::Value& account);

chat::ToolHandle make_cuanswers_list_accounts(chat::ToolVariant variant);
chat::ToolHandle make_cuanswers_get_account_activity(chat::ToolVariant variant);
chat::ToolHandle make_cuanswers_get_loan_options(chat::ToolVariant variant);

}  // namespace norva::banking_tools
