// The pieces of `loan_mod_submit` that tests reach: the requests in progress per chat (merged
// values carried from call to call, dropped after a day), the progress id and the filing key
// that makes filing idempotent.
//
// Threads: any; the in-progress table is behind one mutex, held only for a look-up, a merge and
// a registration, never across the gate, the book or the notebook.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "norva-banking-tools/src/loan_mod/book.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::banking_tools {

// The nanoseconds since 1970 on the clock in lower-case hexadecimal, then a process-wide counter
// modulo 256 as two hexadecimal digits.
std::string new_progress_id(platform::Env& env);

// The progress id and sixteen hexadecimal digits of SipHash-1-3 (zero key) over the loan number,
// the kind and the values.
std::string filing_key(std::string_view progress_id, uint64_t loan, std::string_view kind,
                       const FieldValues& values);

// Forgets every request in progress, as a restart of the program does.
void forget_requests_in_progress();

}  // namespace norva::banking_tools
