// Loan-origination systems behind one interface: the adapter of each system this build can
// submit to, the gateway through which an adapter reaches its system, the registry that turns a
// provider name into its adapter, the checks that decide whether a setup names such a provider,
// and the two field readers every adapter reads an application through.
//
// Adapters keep no state: each is one immutable instance for the life of the process, and
// everything it needs comes in as arguments. The operations that reach outside are blocking
// calls that watch a stop token; an adapter reaches its system only through the `LosGateway` it
// is handed (`test` reads its settings through the kit's host instead). Provider names compare
// by exact bytes. Failures are LendingError (or what a gateway throws, unchanged).
//
// Threads: any; adapters and setups are shared read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-loan-application/src/application/inputs.hpp"
#include "norva-loan-application/src/application/records.hpp"
#include "norva-loan-application/src/sync1/mapping.hpp"

namespace norva::forms {
struct FormSchema;
}
namespace norva::platform {
class Env;
}

namespace norva::loan_application {

inline constexpr std::string_view kStaffProvider = "staff";
inline constexpr std::string_view kSync1Provider = "sync1";
inline constexpr std::string_view kFineractProvider = "fineract";

using SharedLosSetup = std::shared_ptr<const LosSetup>;

// How an adapter reaches its system.
class LosGateway {
 public:
  virtual ~LosGateway() = default;
  // Runs the system's operation `operation` with `args`; the system's answer.
  virtual json::Value call_operation(std::string_view operation, json::Value args,
                                     std::stop_token stop) = 0;
  // Whether this caller may create applications in the system. Never fails.
  virtual bool submission_enabled(std::stop_token stop) = 0;
  // The clocks of the caller's work (the staff queue stamps its receipts with it).
  virtual platform::Env& env() const = 0;
};

// What a search for an application made from a notebook found.
struct ExistingApplication {
  std::optional<std::string> application_id;
  bool complete = false;  // an empty result of a partial search does not mean there is none
};

// One loan-origination system. The operations are in the order every adapter provides them.
class LosAdapter {
 public:
  virtual ~LosAdapter() = default;
  virtual std::string_view name() const = 0;
  // The setup form, its choices read from the system: {provider, slots, proposal, notes}.
  virtual ProviderProposal setup_options(LosGateway& gateway, std::stop_token stop) const = 0;
  // The problems of a setup's values; empty when usable.
  virtual std::vector<std::string> check_setup(const json::Value& values) const = 0;
  // Whether this setup can place an application of `collateral`.
  virtual bool offers_collateral(const json::Value& values, std::string_view collateral) const = 0;
  // Fields this system wants filled in on top of those the form itself requires.
  virtual std::vector<std::string> missing_fields(const Application& application,
                                                  const forms::FormSchema& schema,
                                                  const json::Value& values) const = 0;
  // `env` gives the moment the payload is dated with, where the system wants dates.
  virtual json::Value build_payload(const Application& application, const json::Value& values,
                                    std::string_view notebook_id,
                                    const platform::Env& env) const = 0;
  // Whether the configured system may receive test applications.
  virtual void test(chat::ChatHost& host, std::stop_token stop) const = 0;
  virtual json::Value test_payload(const json::Value& values, std::string_view loan_type,
                                   std::string_view reference, const platform::Env& env) const = 0;
  // Writes the number where the system expects it, or the placeholder without one.
  virtual void redact_payload(json::Value& payload, std::optional<std::string_view> ssn) const = 0;
  virtual json::Value submit(LosGateway& gateway, const json::Value& payload,
                             std::stop_token stop) const = 0;
  virtual std::optional<std::string> read_application_id(const json::Value& answer) const = 0;
  virtual std::string submitted_message(const json::Value& answer) const = 0;
  // Whether a failed submit proves that the system did not take the application.
  virtual bool is_rejection(const std::exception_ptr& error) const = 0;
  virtual ExistingApplication find_existing(LosGateway& gateway, std::string_view notebook_id,
                                            std::string_view legal_name,
                                            std::optional<std::string_view> earliest,
                                            std::stop_token stop) const = 0;
  virtual json::Value status(LosGateway& gateway, std::string_view application_id,
                             std::string_view started_at, std::stop_token stop) const = 0;
};

// The adapter of "sync1", "fineract" or "staff". Another name is a broken invariant of the
// caller (it checks names first), and ends the process.
const LosAdapter& los_adapter(std::string_view provider);
// The same lookup; none for another name.
const LosAdapter* find_los_adapter(std::string_view provider) noexcept;

// The three provider names, in this order: "sync1", "fineract", "staff".
const std::vector<std::string_view>& los_provider_names();

// None for none; the setup itself when it names a provider of this build; else LendingError
// "{} is not a loan origination system this build can submit to.".
SharedLosSetup check_los_name(SharedLosSetup setup);

// A copy of a setup's JSON without its "version", which must read as the unsigned number 1
// (LendingError "The LOS setup is version {}; this build reads version {}." otherwise). A value
// that is not an object is copied unchanged.
json::Value read_setup_values(const json::Value& setup);

// The problems of a setup's JSON, the first failing test giving them: the version, the record's
// shape, the provider name, then the adapter's check of the values. Empty when usable.
std::vector<std::string> check_los_provider(const json::Value& setup);

// The decimal text of a system's application id as a number: one optional "+", then ASCII
// digits, within 64 bits. LendingError `failure` otherwise, with the reason as its cause.
uint64_t read_application_number(std::string_view text, std::string_view failure);

// LendingError "{} is not a kind of loan the application offers ({})." (the kinds joined by ", ")
// unless `loan_type` is a choice of the lending form's collateral field.
void check_offered_loan_type(std::string_view loan_type);
// The made-up applicant of a test application of `loan_type`: intent "apply", that collateral,
// 1000 over 12 months, "Test Applicant" born 1980-01-01, a test phone number and an address at
// a domain reserved for examples. Every value from the member, confirmed.
Application test_applicant(std::string_view loan_type);

// The field's value with Unicode white space trimmed; none when absent or blank. The view
// borrows the application.
std::optional<std::string_view> application_field_view(const Application& application,
                                                       std::string_view key);
std::optional<std::string> application_field_text(const Application& application,
                                                  std::string_view key);
// The trimmed value as a decimal number (sign, digits, point, exponent; no currency signs,
// separators or units); none when absent, blank or no number.
std::optional<double> application_field_number(const Application& application,
                                               std::string_view key);
// A trimmed value read as application_field_number reads it.
std::optional<double> field_value_number(std::string_view trimmed);

}  // namespace norva::loan_application
