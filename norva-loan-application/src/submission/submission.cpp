/*
 * Sends a reviewed loan application and records what came of it. submit_application first runs its
 * checks against a copy of the approval, which stays in the map; then it enters the sending set,
 * spends the approval, stores a pending record and calls the adapter. The answer or the caught
 * failure becomes a status, which goes into a second save and into the report.
 * check_submission_ready reads the stored attempt the next time: a rejected application may be
 * sent again, a submitted or unknown one may not. Messages and failure texts from the send pass
 * through mask_ssn before they are stored or returned.
 */
#include "norva-loan-application/src/submission/submission.hpp"

#include <fmt/format.h>

#include "norva-error/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/application/requirements.hpp"
#include "norva-loan-application/src/application/store.hpp"
#include "norva-loan-application/src/application/update.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/los/adapter.hpp"
#include "norva-loan-application/src/los/kit_gateway.hpp"
#include "norva-loan-application/src/los/setup.hpp"
#include "norva-loan-application/src/submission/state.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"

namespace norva::loan_application {

namespace {

// The search goes on after the inserted text, so a `to` that contains `from` is not replaced again
// without end. An empty `from` would match at every position, hence the early return.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

constexpr std::string_view kUncertain =
    "The loan system may already have the application. Staff must reconcile the attempt before "
    "anyone sends the application again.";
// A change of wording that alters the length stops the build until this number is changed with it.
static_assert(kUncertain.size() == 125);
constexpr std::string_view kExpired =
    "This approval has expired or was already used. Review the application again.";
constexpr std::string_view kNoId = "The loan system answered without an application number.";

// A copy of the approval of `token` for `notebook_id` that has not expired by `now`.
std::optional<SubmissionApproval> peek_approval(std::string_view token,
                                                std::string_view notebook_id, Instant now) {
  // A poisoned map, an unknown token, another notebook's token and an expired approval all read as
  // none, so the caller gives one answer for them. The entry stays in the map, so a refusal by a
  // later check does not use the approval up.
  SubmissionApprovalsHolder holder = lock_submission_approvals();
  if (holder.poisoned()) return std::nullopt;
  const auto found = holder.value().find(token);
  if (found == holder.value().end() || found->second.notebook_id != notebook_id ||
      found->second.expires_at <= now) {
    return std::nullopt;
  }
  return found->second;
}

// The "los-submission" artifact of an answer, masked whole; a failure to store it is ignored.
void store_submission_artifact(const chat::ChatContext& context, const LosSetup& setup,
                               const Submission& submission, const json::Value& payload,
                               const json::Value& answer, std::string_view ssn,
                               std::stop_token stop) {
  // The loan system has already answered when this runs, so an error here must not make the send
  // look failed.
  try {
    json::Value record = json::Value::object();
    record["schemaVersion"] = json::Value(uint64_t{1});
    record["submittedAt"] =
        json::Value(platform::format_rfc3339_utc(context.host->host_env().now()));
    record["applicationRevision"] = json::Value(submission.approved_revision);
    record["submittedBy"] =
        submission.submitted_by ? json::Value(*submission.submitted_by) : json::Value();
    record["payload"] = payload;
    record["response"] = answer;
    // Masking the serialized text covers the payload, the response and the other members in one
    // pass, however deeply a value is nested.
    const std::string text = mask_ssn(json::to_string(record), ssn);
    chat::NewArtifact artifact{
        .artifact_type = std::string(kLosSubmissionKind),
        .mime_type = "application/json",
        .content = chat::Bytes(text.begin(), text.end()),
        .refs = {{"los", setup.provider},
                 {"losApplicationId", submission.los_application_id.value_or("")}}};
    context.host->host_create_artifact(context.notebook_id, artifact, stop);
  } catch (const std::exception&) {
    // the outcome stands without its artifact
  }
}

}  // namespace

const json::RecordDesc& record_desc(const SubmissionReport*) {
  using T = SubmissionReport;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "SubmissionStatusReport",
      {json::field<&T::status>("status"),
       json::field<&T::los_application_id>(
           "losApplicationId", {.presence = json::Presence::Optional, .omit_empty = true}),
       json::field<&T::message>("message")}));
  return *d;
}

std::string bounded_error_text(std::string_view text, std::string_view ssn) {
  // Masked before the cut, because cutting first could split the number at the limit and leave
  // digits that no longer match. The ellipsis comes on top of the limit: a masked text of 5000
  // bytes gives at most 4096 + 3 = 4099 bytes.
  const std::string masked = mask_ssn(text, ssn);
  if (masked.size() <= kSubmissionErrorMaxBytes) return masked;
  return std::string(norva::utf8_prefix(masked, kSubmissionErrorMaxBytes)) + "\u2026";
}

std::optional<std::string> check_ssn_digits(std::string_view text) {
  // Separators are skipped wherever they stand: "123-45-6789" and "123 456 789" both give
  // "123456789", while a letter, a tab or a tenth digit gives none.
  std::string digits;
  for (const char c : text) {
    if (c == ' ' || c == '-') continue;
    if (c < '0' || c > '9') return std::nullopt;
    digits.push_back(c);
  }
  if (digits.size() != 9 || digits == "000000000") return std::nullopt;
  return digits;
}

std::string mask_ssn(std::string_view text, std::string_view ssn) {
  std::string masked(text);
  // The substr calls below count on nine characters; with fewer than five, ssn.substr(5, 4) would
  // throw.
  if (ssn.size() != 9) return masked;
  const std::string dashed =
      fmt::format("{}-{}-{}", ssn.substr(0, 3), ssn.substr(3, 2), ssn.substr(5, 4));
  replace_all(masked, dashed, "\u2022\u2022\u2022-\u2022\u2022-\u2022\u2022\u2022\u2022");
  replace_all(masked, ssn, "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
  return masked;
}

// Walking the schema, not the field map, gives the order that submit_application relies on when it
// compares these lines with the approved ones. Labels come from the schema too, so a label changed
// since the review counts as a change.
std::vector<LabeledValue> review_lines(const Application& application,
                                       const forms::FormSchema& schema) {
  std::vector<LabeledValue> lines;
  for (const forms::FormField& definition : schema.fields) {
    const auto field = application.fields.find(definition.key);
    if (field == application.fields.end()) continue;
    lines.push_back({definition.key, definition.label, field->second.value});
  }
  return lines;
}

std::optional<std::string> check_submission_ready(std::string_view notebook_id,
                                                  const Application& application,
                                                  const forms::FormSchema& schema,
                                                  const LosSetup& setup) {
  if (const std::optional<Submission> submission = copy_lending_record(notebook_id, application)) {
    switch (submission->status) {
      case Status::Pending: return "This application is being sent now.";
      case Status::Submitted: return "This application was already submitted.";
      case Status::Unknown:
        return "The last attempt may have reached the loan system. Staff must reconcile it first.";
      // A rejected attempt does not block a new one; the checks below then apply as they do to a
      // first send.
      case Status::Rejected: break;
    }
  }
  const std::vector<std::string> missing = application_missing_fields(schema, application);
  if (!missing.empty()) return fmt::format("Still missing: {}", fmt::join(missing, ", "));
  // Comes after the missing fields, which are reported by name, because this answer names no
  // field.
  if (!is_application_complete(application, schema)) {
    return "Every value must be confirmed, and every document conflict settled.";
  }
  const std::vector<std::string> needed =
      los_adapter(setup.provider).missing_fields(application, schema, setup.values);
  if (!needed.empty())
    return fmt::format("The loan system still needs: {}", fmt::join(needed, ", "));
  return std::nullopt;
}

SubmissionReport submit_application(const chat::ChatContext& context,
                                    const forms::FormSchema& schema, SharedLosSetup given,
                                    std::string_view token, std::string_view ssn_text,
                                    const std::optional<std::string>& staff, LosGateway* gateway,
                                    SsnSealer* sealer, std::stop_token stop,
                                    const LosAdapter* adapter_double) {
  const std::string& notebook_id = context.notebook_id;
  platform::Env& env = context.host->host_env();
  // Checked before anything is loaded, so a mistyped number is refused without touching the store
  // or the approval.
  const std::optional<std::string> digits = check_ssn_digits(ssn_text);
  if (!digits) throw LendingError("Enter a nine-digit Social Security number.");
  const std::string& ssn = *digits;
  const SharedLosSetup setup = load_los_setup_for_submission(std::move(given), context, stop);
  KitLosGateway kit_gateway(context, setup->provider);
  LosGateway& through = gateway != nullptr ? *gateway : kit_gateway;
  const LosAdapter& adapter =
      adapter_double != nullptr ? *adapter_double : los_adapter(setup->provider);
  if (!through.submission_enabled(stop)) {
    throw LendingError("Submission is switched off for this app. Nothing was sent.");
  }
  // Only looked at here; take_submission_approval spends it further down, once the checks in
  // between have passed.
  const std::optional<SubmissionApproval> approval =
      peek_approval(token, notebook_id, env.monotonic_now());
  if (!approval) throw LendingError(std::string(kExpired));
  const Application application = load_application(context, stop);
  // The revision alone is not enough: the review lines also depend on the schema passed in, and
  // the setup is loaded apart from the application, so each is compared with what the approval
  // fixed.
  if (application.revision != approval->revision ||
      review_lines(application, schema) != approval->review_lines || !(*setup == approval->setup)) {
    throw LendingError("The application changed after it was reviewed. Review it again.");
  }
  if (const std::optional<std::string> reason =
          check_submission_ready(notebook_id, application, schema, *setup)) {
    throw LendingError(*reason);
  }
  json::Value payload = adapter.build_payload(application, setup->values, notebook_id, env);
  const bool staff_queue = setup->provider == kStaffProvider;
  constexpr std::string_view kCannotKeep =
      "This app cannot keep a Social Security number for staff. Nothing was sent.";
  std::string sealed;
  // Sealing comes before the pending record, so a sealer that is absent or fails ends in a refusal
  // with nothing sent. This step only makes the sealed text; seal_value keeps it after the attempt
  // is on record.
  if (staff_queue) {
    if (sealer == nullptr) throw LendingError(std::string(kCannotKeep));
    std::optional<std::string> text;
    try {
      text = sealer->seal_text(kSsnSealedName, ssn, stop);
    } catch (const std::exception& e) {
      throw LendingError(fmt::format("{}. Nothing was sent.", norva::chain_text(e)));
    }
    if (!text) throw LendingError(std::string(kCannotKeep));
    sealed = std::move(*text);
  }

  // Entered before the approval is taken, so a caller refused as Busy keeps its approval. Two
  // threads can both pass the peek with one token: the second is refused here while the first is
  // sending, or finds the token gone below once the first is done. The guard lives until the
  // function returns, so the notebook counts as being sent through the last save.
  const SendGuard guard = begin_sending(notebook_id);
  // The clock is read again, because loading and sealing may have carried the approval past its
  // expiry since the peek.
  if (!take_submission_approval(token, env.monotonic_now())) {
    throw LendingError(std::string(kExpired));
  }
  Application record = application;
  record.submission = Submission{};
  // A reference into record: the outcome written through it further down is what the second save
  // stores, so record.submission must not be replaced in between.
  Submission& submission = *record.submission;
  submission.status = Status::Pending;
  submission.started_at = platform::format_rfc3339_utc(env.now());
  submission.approved_revision = application.revision;
  submission.submitted_by = staff;
  submission.los = setup->provider;
  // Stored before the adapter is called, so a send cut short still leaves a trace of the attempt.
  // If this save throws, nothing has gone out.
  save_application(context, record, application.revision, schema, stop);

  std::optional<json::Value> answer;
  // Keeps the exception beyond its handler, so that the payload is redacted first on either
  // outcome and is_rejection can still examine the failure afterwards.
  std::exception_ptr failure;
  try {
    if (staff_queue) {
      json::Value meta = json::Value::object();
      meta["applicationRevision"] = json::Value(application.revision);
      meta["attemptStartedAt"] = json::Value(submission.started_at);
      bool kept = true;
      try {
        sealer->seal_value(kSsnSealedName, sealed, meta, stop);
      } catch (const std::exception&) {
        kept = false;
      }
      // Thrown inside the outer try, so it takes the route of a failed send: adapter.submit is
      // skipped and is_rejection picks the status. The sealer's own error text is dropped.
      if (!kept) {
        throw LendingError(
            "The Social Security number could not be kept, so the application was not received");
      }
    } else {
      adapter.redact_payload(payload, ssn);
    }
    answer = adapter.submit(through, payload, stop);
  } catch (const std::exception&) {
    // Decided by the token, not by the exception's type, so any std::exception caught here after a
    // stop request counts as the stop.
    if (stop.stop_requested()) throw;  // abandoned: the pending record reads as unknown
    failure = std::current_exception();
  }
  // Runs after an answer and after a caught failure alike, with none in place of the number, and
  // before the payload is handed to the artifact.
  adapter.redact_payload(payload, std::nullopt);

  SubmissionReport report;
  if (answer) {
    if (std::optional<std::string> id = adapter.read_application_id(*answer)) {
      submission.status = Status::Submitted;
      submission.los_application_id = std::move(id);
      report.message = mask_ssn(adapter.submitted_message(*answer), ssn);
    } else {
      // An answer without a number proves neither receipt nor refusal. Rejected would let
      // check_submission_ready allow a second send, so the status must be one that blocks it.
      submission.status = Status::Unknown;
      submission.error = std::string(kNoId);
      report.message = std::string(kUncertain);
    }
    // Runs for an answer without a number too; the losApplicationId reference is then empty.
    store_submission_artifact(context, *setup, submission, payload, *answer, ssn, stop);
  } else {
    const std::string text = bounded_error_text(norva::chain_text(failure), ssn);
    submission.error = text;
    // Only a failure that the adapter recognizes as a refusal opens the way to another send. After
    // any other, such as a connection lost while waiting for the answer, the system may hold the
    // application, so the status becomes Unknown.
    if (adapter.is_rejection(failure)) {
      submission.status = Status::Rejected;
      // The text may already be 4099 bytes long, so with the words put before it the message needs
      // a bound of its own.
      report.message = bounded_error_text(
          fmt::format("The loan system did not accept the application: {}", text), ssn);
    } else {
      submission.status = Status::Unknown;
      report.message = std::string(kUncertain);
    }
  }
  report.status = submission.status;
  report.los_application_id = submission.los_application_id;
  // Read after the pending save, so the second save goes by the revision record carries now and
  // not by application.revision.
  const uint64_t pending_revision = record.revision;
  try {
    // The send is over by now, so a failed save must not reach the caller as an exception that
    // looks like a failed send. A Submitted outcome is then reported as Unknown, with the
    // application number still in the report and the first message kept in front of the warning.
    save_application(context, record, pending_revision, schema, stop);
  } catch (const std::exception&) {
    report.message = fmt::format(
        "{} The result could not be saved here, so staff will confirm it; do not send it again.",
        report.message);
    report.status = Status::Unknown;
  }
  return report;
}

}  // namespace norva::loan_application
