// Sending a reviewed loan application to the institution's loan-origination system: whether an
// application is ready, the review lines an approval fixes, the Social Security number's check
// and masking, and the send itself.
//
// The checks are pure functions. submit_application blocks on the notebook, the sealing service
// and the gateway in turn, watching `stop`; it holds the approval map's and the sending set's
// locks only for one lookup, insertion or removal, never together. Any thread.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-forms/src/form_schema.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-loan-application/src/application/inputs.hpp"
#include "norva-loan-application/src/application/records.hpp"
#include "norva-loan-application/src/los/adapter.hpp"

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

// The sealing service that keeps the number for the staff queue, for one notebook.
class SsnSealer {
 public:
  virtual ~SsnSealer() = default;
  // The number sealed under `name`; none when this app has no sealing service (no keychain).
  virtual std::optional<std::string> seal_text(std::string_view name, std::string_view ssn,
                                               std::stop_token stop) = 0;
  // Keeps `sealed` as the notebook's sealed value `name` with `meta`.
  virtual void seal_value(std::string_view name, std::string_view sealed, const json::Value& meta,
                          std::stop_token stop) = 0;
};

inline constexpr std::string_view kSsnSealedName = "lending.ssn";
inline constexpr std::string_view kLosSubmissionKind = "los-submission";
// The most bytes of a failure's (masked) text that a submission keeps and answers.
inline constexpr size_t kSubmissionErrorMaxBytes = 4096;

// What a send answers.
struct SubmissionReport {
  Status status = Status::Pending;
  std::optional<std::string> los_application_id;
  std::string message;
};
const json::RecordDesc& record_desc(const SubmissionReport*);

// Sends the application approved under `token` (by lending.prepareSubmission) from the
// notebook of `context`, exactly once. Every refusal before the pending record is stored leaves
// nothing stored, sent or spent; the number never reaches what is stored or answered. `gateway`
// none: the kit's gateway of the context and the setup's provider. `sealer` none: no sealing
// service. `adapter` none: the registry's adapter of the setup's provider (tests pass a double).
// Throws LendingError with the refusal, or what the store throws; a stop during the send
// rethrows what stopped it, leaving the pending record (read as unknown once the guard is gone).
SubmissionReport submit_application(const chat::ChatContext& context,
                                    const forms::FormSchema& schema, SharedLosSetup given,
                                    std::string_view token, std::string_view ssn,
                                    const std::optional<std::string>& staff, LosGateway* gateway,
                                    SsnSealer* sealer, std::stop_token stop = {},
                                    const LosAdapter* adapter = nullptr);

// `text` masked and cut to kSubmissionErrorMaxBytes on a character boundary, ended with "…".
std::string bounded_error_text(std::string_view text, std::string_view ssn);

}  // namespace norva::loan_application
