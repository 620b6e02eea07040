// Loans of the carried sample book, for the loan-modification tests.
#pragma once

#include <stdexcept>

#include "norva-banking-tools/src/loan_mod/book.hpp"

namespace norva::banking_tools::testing {

inline const Loan& book_loan(uint64_t number) {
  for (const Loan& loan : sample_book().data().loans) {
    if (loan.number == number) return loan;
  }
  throw std::runtime_error("no such loan");
}

}  // namespace norva::banking_tools::testing
