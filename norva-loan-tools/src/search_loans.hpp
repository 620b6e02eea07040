// `search_loans`: finds loan applications in LoansPQ (SearchLoans) by borrower, member number,
// loan number, type, status, dealer, source or dates, confined to the chat's pinned set when it
// has one; pins the single match of a chat without a set; leaves one "loan-search" card. Every
// failure is an answer text; only writing the answer's JSON fails a call.
//
// Threads: any; a call blocks on LoansPQ and the chat's notebook.
#pragma once

#include <string>
#include <vector>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-connectors/src/loan_system/meridianlink/requests.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-los-tools/src/pinned_set.hpp"

namespace norva::loan_tools {

using LoanSearchRow = connectors::LoanSearchRow;

// One row as a JSON object with its 13 keys in their fixed order (loanNum, loanId, loanType,
// loanStatus, loanSource, borrowerName, borrowerDob, borrowerSsn4, borrowerCellPhone, jointName,
// createDate, lastModifiedDate, approvalDate), absent ones left out.
void write_loan_search_row(json::Writer& out, const LoanSearchRow& row);

// The search card over the shown rows: `total` matches, the pinned set's banner when `pinned`.
std::string render_loan_search_card(const std::vector<LoanSearchRow>& rows, size_t total,
                                    const std::optional<los_tools::PinSnapshot>& pinned);

chat::ToolHandle make_search_loans(chat::ToolVariant variant);

}  // namespace norva::loan_tools
