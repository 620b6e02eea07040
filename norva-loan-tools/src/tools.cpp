/*
 * Holds the fixed table that ties each loan tool's name to the function that makes it, and hands
 * that table out.
 */
#include "norva-loan-tools/src/tools.hpp"

#include "norva-loan-tools/src/analyze_credit_report.hpp"
#include "norva-loan-tools/src/calculate_payment.hpp"
#include "norva-loan-tools/src/get_loan.hpp"
#include "norva-loan-tools/src/lookup_customer.hpp"
#include "norva-loan-tools/src/search_loans.hpp"

namespace norva::loan_tools {

namespace {

// The name must equal the one in the tool's own definition, as "search_loans" does. The table is
// constant and lives for the whole program.
constexpr chat::ToolEntry kTools[] = {
    {"search_loans", make_search_loans},
    {"get_loan", make_get_loan},
    {"lookup_customer", make_lookup_customer},
    {"calculate_payment", make_calculate_payment},
    {"analyze_credit_report", make_analyze_credit_report},
};

}  // namespace

chat::ToolList loan_tools() noexcept { return kTools; }

}  // namespace norva::loan_tools
