// The Sync1 adapter: the loan-origination operations against Sync1, through the gateway's
// operations of the "sync1" connector, and the clean-up of sensitive numbers in an answer that
// every adapter shares.
//
// Stateless; one instance for the process; any thread.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "norva-json/src/value_fwd.hpp"
#include "norva-loan-application/src/los/adapter.hpp"

namespace norva::loan_application {

inline constexpr std::string_view kSsnPlaceholder = "<collected, not stored>";
inline constexpr std::string_view kNotStored = "<not stored>";

// Every member named "ssn", "taxId", "taxIdentifier" or "socialSecurityNumber", at any depth,
// whose value is not null becomes "<not stored>" (a replaced value is not walked).
void redact_sensitive_values(json::Value& value);

// "Submitted. Application number {}." and what the answer says of the decision, the review's
// notes and the decline reasons.
std::string sync1_submitted_message(const json::Value& answer);
// Whether a failed create proves that Sync1 did not take the application.
bool sync1_is_rejection(const std::exception& error);

const LosAdapter& sync1_adapter();

}  // namespace norva::loan_application
