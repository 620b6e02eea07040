/*
 * Settles an attempt by searching for the application it may have created, then saving a new
 * status or leaving the stored record alone. reconcile_attempt checks the staff name and calls
 * reconcile_submission_attempt, which checks the session, loads the application, picks a setup and
 * searches. The search is either the adapter's find_existing through a gateway or, for the staff
 * provider, a look at the sealed value's meta. Once the log entry has been started, a returned
 * result and a thrown failure both end in one attempt to append it.
 */
#include "norva-lending/src/reconcile.hpp"

#include <chrono>

#include <fmt/format.h>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-service/src/interaction_log.hpp"
#include "norva-chat-service/src/turn_context.hpp"
#include "norva-chat/src/context/tool_helpers.hpp"
#include "norva-credentials-service/src/notebook_file.hpp"
#include "norva-credentials-service/src/sealed_values.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-error/src/error.hpp"
#include "norva-lending/src/error.hpp"
#include "norva-lending/src/service.hpp"
#include "norva-lending/src/sessions.hpp"
#include "norva-loan-application/src/application/store.hpp"
#include "norva-loan-application/src/application/update.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"
#include "norva-loan-application/src/los/kit_gateway.hpp"
#include "norva-loan-application/src/los/setup.hpp"
#include "norva-loan-application/src/submission/submission.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::lending {

namespace la = loan_application;

namespace {

// 900 seconds is 15 minutes. too_soon_message spells out the 15 separately, so the two must change
// together.
constexpr std::chrono::seconds kClearAfter{900};
constexpr std::chrono::seconds kSearchWindow{86400};

// The earliest time a search looks at: a day before the attempt began, in whole seconds with "Z".
std::optional<std::string> earliest_time(std::string_view started_at) {
  // A start time that cannot be parsed gives no bound, and find_existing is then called without
  // one.
  const auto started = chat::parse_rfc3339(started_at);
  if (!started) return std::nullopt;
  // Rounding down can only move the bound earlier, so cutting the fraction never narrows the
  // window. A start at 10:15:30.250 gives 10:15:30Z on the day before.
  const auto earliest = std::chrono::floor<std::chrono::seconds>(*started - kSearchWindow);
  const std::string millis = platform::format_utc_millis(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(earliest));
  return millis.substr(0, 19) + "Z";
}

// Whether the notebook's sealed number was kept for this attempt.
bool sealed_for_attempt(sdk::NorvaKit& kit, std::string_view notebook_id,
                        const la::Submission& submission) {
  try {
    const auto notebook =
        credentials_service::open_registered_notebook(kit, notebook_id, kit.env());
    const std::optional<credentials_service::SealedValue> value =
        credentials_service::read_sealed_value(*notebook, la::kSsnSealedName);
    if (!value || !value->meta.is_object()) return false;
    const json::Value* revision = value->meta.find("applicationRevision");
    const json::Value* started = value->meta.find("attemptStartedAt");
    // Both values must match. The revision alone would not tell apart two attempts made at the
    // same approved revision, so the start time is compared as well, as exact text.
    return revision != nullptr && revision->as_u64() == submission.approved_revision &&
           started != nullptr && started->is_string() &&
           started->as_string()->view() == submission.started_at;
  } catch (const std::exception&) {
    return false;  // a value that cannot be read finds nothing
  }
}

std::string too_soon_message() {
  return fmt::format(
      "Nothing turned up yet, but the attempt began less than {} minutes ago; search again once "
      "that much time has passed.",
      15);
}

}  // namespace

// A null `given` means the setup is read through the tool context. The staff and session checks
// come before the log entry exists, so a refusal by either leaves no "submission.reconciled"
// entry.
SubmissionResult reconcile_submission_attempt(sdk::NorvaKit& kit, std::string_view session_id,
                                              std::string_view agent_key,
                                              const std::optional<std::string>& staff, bool clear,
                                              la::SharedLosSetup given) {
  if (!staff) throw lending_error("Only staff can reconcile a submission");
  open_lending_guide_session(kit, session_id, agent_key);
  // This shared pointer has an empty owner and merely points at the kit, so it never deletes it.
  // The caller's kit must therefore outlive the host and everything that holds this pointer.
  const std::shared_ptr<sdk::NorvaKit> borrowed(std::shared_ptr<sdk::NorvaKit>(), &kit);
  const std::shared_ptr<chat::ChatHost> host = chat_host::make_kit_host(borrowed, nullptr, nullptr);
  const chat::ChatContext context = chat_service::with_shared_host(
      chat_service::new_tool_context(*host, session_id, kLendingGuideKey), host);
  const la::SharedFormSchema schema = la::shared_lending_form_schema();
  json::Value entry = json::Value::object();
  entry["by"] = actor_value(staff);
  entry["clear"] = json::Value(clear);
  // Append failures are swallowed here because the new status may already be saved; throwing would
  // report a settled attempt as failed.
  const auto log = [&](json::Value entry_value) {
    try {
      chat_service::append_interaction_log(kit, session_id, "submission.reconciled", "host",
                                           std::move(entry_value));
    } catch (const std::exception&) {
      // the answer stands whatever the append answers
    }
  };
  // with_lending_errors sits inside the try, so the handler below logs and rethrows the failure as
  // it leaves that wrapper.
  try {
    SubmissionResult result = with_lending_errors([&] {
      const la::Application application = la::load_application(context);
      const std::optional<la::Submission> submission =
          la::copy_lending_record(session_id, application);
      // A missing submission or any other status stops here, so a settled outcome cannot be
      // overwritten by this method.
      if (!submission || submission->status != la::Status::Unknown) {
        throw la::LendingError("Only an attempt whose outcome is unknown can be reconciled.");
      }
      const std::string los = submission->los.value_or(std::string(la::kSync1Provider));
      la::SharedLosSetup setup;
      if (given != nullptr) {
        setup = la::check_los_name(given);
      } else {
        // The search must go where the attempt went, even if the setup in force has since changed.
        // If the attempt names provider A and the setup read is for B, or there is none, a bare
        // setup naming A is used; that is enough because only `provider` is read from it below.
        setup = la::read_los_setup(los, context);
        if (setup == nullptr || setup->provider != los) {
          if (la::find_los_adapter(los) == nullptr) {
            throw la::LendingError(
                fmt::format("{} is not a loan system this build can reach.", los));
          }
          setup = std::make_shared<const la::LosSetup>(la::LosSetup{.provider = los});
        }
      }
      la::ExistingApplication found;
      // The staff provider has no outside system to query. The notebook's sealed value is the
      // whole search, so it counts as complete, and a match uses the notebook's own id as the
      // application id.
      if (setup->provider == la::kStaffProvider) {
        found.complete = true;
        if (sealed_for_attempt(kit, session_id, *submission)) {
          found.application_id = std::string(session_id);
        }
      } else {
        la::KitLosGateway gateway(context, setup->provider);
        const auto field = application.fields.find("legalName");
        const std::string legal_name = field == application.fields.end() ? "" : field->second.value;
        // This string must stay alive through the find_existing call, which receives only a view
        // of it.
        const std::optional<std::string> earliest = earliest_time(submission->started_at);
        found = la::los_adapter(setup->provider)
                    .find_existing(
                        gateway, session_id, legal_name,
                        earliest ? std::optional<std::string_view>(*earliest) : std::nullopt, {});
      }
      // Changes go into a copy so that `application.revision` remains the loaded one, which both
      // saves below pass on.
      la::Application updated = application;
      updated.submission = *submission;
      // A found id is tested before completeness: one match settles the attempt even if the search
      // did not cover everything.
      if (found.application_id) {
        updated.submission->status = la::Status::Submitted;
        updated.submission->los = setup->provider;
        updated.submission->los_application_id = *found.application_id;
        updated.submission->reconciled_by = staff;
        la::save_application(context, updated, application.revision, *schema);
        return SubmissionResult{
            .result = "matched",
            .los_application_id = found.application_id,
            .message =
                fmt::format("Found it: application {} in the loan system.", *found.application_id)};
      }
      // An incomplete search returns before `clear` is looked at, so asking to clear cannot
      // override it.
      if (!found.complete) {
        return SubmissionResult{
            .result = "inconclusive",
            .message =
                "The search could not rule it out. Check the loan system directly before "
                "clearing."};
      }
      // An unreadable start time counts as too soon, so such an attempt is never cleared. The
      // comparison is strict: at 899 seconds the answer is "tooSoon", at 900 the method goes on.
      const auto started = chat::parse_rfc3339(submission->started_at);
      if (!started || kit.env().now() - *started < kClearAfter) {
        return SubmissionResult{.result = "tooSoon", .message = too_soon_message()};
      }
      // Without `clear` this is a dry run: the answer says clearing is possible and nothing is
      // saved.
      if (!clear) {
        return SubmissionResult{
            .result = "noMatch",
            .message = "No application in the loan system carries this one. It can be cleared."};
      }
      updated.submission->status = la::Status::Rejected;
      updated.submission->error =
          "Cleared after a complete search found nothing in the loan system.";
      updated.submission->reconciled_by = staff;
      la::save_application(context, updated, application.revision, *schema);
      return SubmissionResult{.result = "cleared",
                              .message = "Cleared. The application can be approved again."};
    });
    json::Value found = json::Value::object();
    found["result"] = json::Value(result.result);
    found["losApplicationId"] = optional_text_value(result.los_application_id);
    found["message"] = json::Value(result.message);
    entry["found"] = std::move(found);
    log(std::move(entry));
    return result;
  } catch (const std::exception& e) {
    // The entry already holds who asked and whether clearing was wanted, so the failure is logged
    // with that context before it goes on to the caller.
    entry["error"] = json::Value(norva::chain_text(e));
    log(std::move(entry));
    throw;
  }
}

std::string reconcile_attempt(sdk::NorvaKit& kit, const ReconcileParams& params) {
  // The name is checked under with_lending_errors and before the session is opened, so a bad one
  // leaves as a Lending error and is not logged.
  const std::string staff =
      with_lending_errors([&] { return la::staff_identity(params.staff_user); });
  return dispatch::reply(reconcile_submission_attempt(kit, params.session_id, params.agent_key,
                                                      staff, params.clear, nullptr));
}

}  // namespace norva::lending
