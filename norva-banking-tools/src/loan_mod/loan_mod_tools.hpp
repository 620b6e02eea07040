// The four commercial loan-modification chat tools, for the tool table: `loan_mod_lookup` finds
// a loan on the book, `loan_mod_form` draws a step's form, `loan_mod_submit` previews and, once
// the user has answered, files a request, `loan_mod_godocs` offers and creates its GoDocs
// transaction. All four are offered to the agents with the "commercial-loan-modification" skill.
//
// Threads: any; the calls block on the book, the preview gate and the chat's notebook.
#pragma once

#include <optional>
#include <string_view>

#include "norva-banking-tools/src/tools.hpp"
#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/records.hpp"
#include "norva-chat/src/tool.hpp"

namespace norva::banking_tools {

chat::ToolHandle make_loan_mod_lookup(chat::ToolVariant variant);
chat::ToolHandle make_loan_mod_form(chat::ToolVariant variant);
chat::ToolHandle make_loan_mod_submit(chat::ToolVariant variant);
chat::ToolHandle make_loan_mod_godocs(chat::ToolVariant variant);

}  // namespace norva::banking_tools
