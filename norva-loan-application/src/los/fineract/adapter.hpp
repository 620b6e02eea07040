// The Fineract adapter: the loan-origination operations against an Apache Fineract system
// through the gateway's operations of the "fineract" connector. The setup form proposed from
// Fineract's loan products, offices and code values; the setup check; the test that only a
// Fineract on this machine may take test applications; the payload of a client and a loan; the
// send (the client found by the notebook's external id and updated, or made; the SSN filed as a
// client identifier; then the loan); the search for a loan sent before; and its status.
//
// Stateless; one instance for the process; any thread.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "norva-json/src/value_fwd.hpp"
#include "norva-loan-application/src/los/adapter.hpp"

namespace norva::platform {
class Env;
}

namespace norva::loan_application {

// The prefix of every failure of a send before the loan is made (no loan exists then).
inline constexpr std::string_view kFineractNotSent = "Fineract: the application was not sent";

// Whether `key` is not one of the five slots of a Fineract setup.
bool is_unknown_fineract_slot(std::string_view key) noexcept;

// Whether a loan product repays once a month (`repaymentFrequencyType.id` 2 and
// `repaymentEvery` 1); none when it does, else the note saying it does not.
std::optional<std::string_view> fineract_monthly_problem(const json::Value& product);

// The date a payload is dated with, "YYYY-MM-DD": the earlier of the workstation's local date
// and the UTC date, both of the moment `env.now()`.
std::string fineract_today(const platform::Env& env);

// The payload {client, loan, ssnIdentifierType} of an application under the setup values, the
// notebook id as the external id of both. LendingError with the first failing check's text.
json::Value build_fineract_payload(const Application& application, const json::Value& values,
                                   std::string_view notebook_id, const platform::Env& env);

// Sends a payload: the loan product read, the client updated or made, the SSN filed, the loan
// made. The answer {clientId, loanId, officeId, ssnRecorded, ssnWanted}, redacted.
json::Value fineract_submit(LosGateway& gateway, const json::Value& payload, std::stop_token stop);

std::string fineract_submitted_message(const json::Value& answer);
// Whether a failed send proves that Fineract made no loan.
bool fineract_is_rejection(const std::exception& error);

const LosAdapter& fineract_adapter();

}  // namespace norva::loan_application
