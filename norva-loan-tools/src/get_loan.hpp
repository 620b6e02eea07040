// `get_loan`: opens one LoansPQ loan (GetLoans with underwriting) by loan id or loan number,
// within the chat's pinned set; pins it when the chat has no set; leaves one "loan-detail" card
// per loan and answers with a summary line and the loan detail record's JSON. Every failure is
// an answer text; only writing the record fails a call.
//
// Threads: any; a call blocks on LoansPQ and the chat's notebook.
#pragma once

#include <string>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-loan-tools/src/loan_detail.hpp"

namespace norva::loan_tools {

// "Loan #{number} — {name}[, {vehicle}].[ {n} open stipulation(s).]" and, when the card was
// saved, " See the loan detail card."
std::string loan_summary_line(const LoanDetail& loan, bool card_saved);

chat::ToolHandle make_get_loan(chat::ToolVariant variant);

}  // namespace norva::loan_tools
