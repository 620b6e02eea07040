// `get_loan`'s card: one loan as a whole HTML page (inline styles only) under a teal header,
// with the sections key figures, underwriting, applicants, vehicle, trade-in, decision,
// stipulations and payment, each only when the loan holds its data. Every inserted text is
// escaped; a social security number shows its last four digits at most.
//
// Pure; any thread; cannot fail.
#pragma once

#include <string>

#include "norva-loan-tools/src/loan_detail.hpp"

namespace norva::loan_tools {

std::string render_loan_detail_card(const LoanDetail& loan);

}  // namespace norva::loan_tools
