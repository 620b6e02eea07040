/*
 * Keeps one constant table that pairs each tool's name with the factory function that builds it,
 * and hands that table out as the component's tool list. The factories come from the included
 * headers and none of them is called here, so listing the tools builds nothing.
 */
#include "norva-banking-tools/src/tools.hpp"

#include "norva-banking-tools/src/cuanswers_accounts.hpp"
#include "norva-banking-tools/src/cuanswers_members.hpp"
#include "norva-banking-tools/src/loan_mod/loan_mod_tools.hpp"
#include "norva-banking-tools/src/lookup_vin.hpp"

namespace norva::banking_tools {

namespace {

// A tool is reachable through banking_tools() only when it has a row here.
constexpr chat::ToolEntry kTools[] = {
    {"cuanswers_search_members", make_cuanswers_search_members},
    {"cuanswers_get_member", make_cuanswers_get_member},
    {"cuanswers_get_member_details", make_cuanswers_get_member_details},
    {"cuanswers_list_accounts", make_cuanswers_list_accounts},
    {"cuanswers_get_account_activity", make_cuanswers_get_account_activity},
    {"cuanswers_get_loan_options", make_cuanswers_get_loan_options},
    {"loan_mod_lookup", make_loan_mod_lookup},
    {"loan_mod_form", make_loan_mod_form},
    {"loan_mod_submit", make_loan_mod_submit},
    {"loan_mod_godocs", make_loan_mod_godocs},
    {"lookup_vin", make_lookup_vin},
};

}  // namespace

// The table has static storage, so a list that refers to it stays valid after the call.
chat::ToolList banking_tools() noexcept { return kTools; }

}  // namespace norva::banking_tools
