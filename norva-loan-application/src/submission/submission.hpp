// Sending a reviewed loan application to the institution's loan-origination system: whether an
// application is ready, the review lines an approval fixes, the Social Security number's check
// and masking.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-forms/src/form_schema.hpp"
#include "norva-loan-application/src/application/inputs.hpp"
#include "norva-loan-application/src/application/records.hpp"

namespace norva::loan_application {

// The nine digits of `text` once every U+0020 space and every "-" is removed; none when what
// is left is not exactly nine ASCII digits, or is nine zeros.
std::optional<std::string> check_ssn_digits(std::string_view text);

// `text` with every dashed form of `ssn` (the nine digits) replaced by "•••-••-••••" and then
// every bare form by "•••••••••". An `ssn` that is not nine characters long changes nothing.
std::string mask_ssn(std::string_view text, std::string_view ssn);

// One line per schema field the application holds, in schema order: key, label, stored value.
std::vector<LabeledValue> review_lines(const Application& application,
                                       const forms::FormSchema& schema);

// The first reason the application of `notebook_id` cannot be sent to `setup`'s system, or none
// when it is ready: a send under way, sent, or uncertain; missing fields; what the system still
// needs; values not all confirmed.
std::optional<std::string> check_submission_ready(std::string_view notebook_id,
                                                  const Application& application,
                                                  const forms::FormSchema& schema,
                                                  const LosSetup& setup);

}  // namespace norva::loan_application
