/*
 * Brings the chat's newest identity check up to date by asking the service, and stores a status
 * that changed. poll_id_check loads the record and the settings, and poll_pending decides whether
 * to ask at all, using a process-wide table of sessions keyed by the check's reference. That table
 * holds the token, the poll times and a settled outcome; it is locked before and after the request
 * but not during it. The notebook record outlives the process while the table does not, so a
 * pending check without a session is reported as expired.
 */
#include "norva-loan-application/src/id_check/refresh.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-inference/src/url_text.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/id_check/client.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::loan_application {

namespace {

PoisonableState<IdCheckSessions>& id_check_state() {
  static NoDestructor<PoisonableState<IdCheckSessions>> state;
  return *state;
}

struct NotSettled {};
// Kept apart from NotSettled because only failures run the outage clock; an answer that settles
// nothing resets it.
struct PollFailed {};
using PollResult = std::variant<IdCheckOutcome, NotSettled, PollFailed>;

IdCheckOutcome expired(std::string_view reason) {
  return {IdCheckStatus::Expired, std::string(reason)};
}

// The outcome of a score answer's overall status; none when it settles nothing.
std::optional<IdCheckOutcome> score_outcome(const json::Value& score) {
  const json::Value* overall = score.find("overall");
  const json::Value* status = overall != nullptr ? overall->find("status") : nullptr;
  if (status == nullptr || !status->is_string()) return std::nullopt;
  const std::string& text = *status->as_string();
  if (text == "OK" || text == "MANUAL_OK") return IdCheckOutcome{IdCheckStatus::Passed, {}};
  if (text == "FAIL" || text == "MANUAL_FAIL") {
    return IdCheckOutcome{IdCheckStatus::Failed, "The ID and selfie could not be matched."};
  }
  if (text == "WARN")
    return IdCheckOutcome{IdCheckStatus::Failed, "The check needs a staff review."};
  // An unknown status text leaves the check pending, to be asked about again.
  return std::nullopt;
}

// Asks the service where the check stands: an outcome, not settled, or a failed question.
PollResult ask_service(const chat::ChatContext& context, const IncodeSettings& settings,
                       const std::string& reference, const std::string& token,
                       std::stop_token stop) {
  const std::string id = inference::encode_query_value(reference);
  try {
    const json::Value status =
        incode_send(context, settings, "GET", "/omni/get/onboarding/status?id=" + id, std::nullopt,
                    token, stop);
    const json::Value* onboarding = status.find("onboardingStatus");
    // The score is requested only once onboarding has finished, so an unfinished check costs one
    // request, not two.
    if (onboarding == nullptr || !onboarding->is_string() ||
        *onboarding->as_string() != "ONBOARDING_FINISHED") {
      return NotSettled{};
    }
    const json::Value score = incode_send(context, settings, "GET", "/omni/get/score?id=" + id,
                                          std::nullopt, token, stop);
    if (std::optional<IdCheckOutcome> outcome = score_outcome(score)) return *outcome;
    return NotSettled{};
  } catch (const std::exception&) {
    // A cancelled call is passed on, so it does not count as an outage of the service. Other
    // exceptions, such as a status outside 200 to 299, become a failed poll.
    if (stop.stop_requested()) throw;
    return PollFailed{};
  }
}

// Polls a pending check: an outcome to apply, or none when the check stays as it is.
std::optional<IdCheckOutcome> poll_pending(const chat::ChatContext& context,
                                           const IdCheckBackend& backend, const IdCheck& check,
                                           std::stop_token stop) {
  if (!is_id_check_reference(check.reference)) return expired(kIdCheckNotFinished);
  platform::Env& env = context.service<connectors::ConnectorHost>().host_env();
  std::optional<std::string> token;
  {
    // The inner block releases the lock before the request, which may block; other callers can use
    // the table meanwhile.
    IdCheckSessionsHolder holder = lock_id_check_state();
    if (holder.poisoned()) return std::nullopt;
    IdCheckSessions& table = holder.value();
    const auto found = table.find(check.reference);
    if (found == table.end()) return expired(kIdCheckNotFinished);
    IdCheckSession& entry = found->second;
    // Tested before the age, so a settled result is not replaced by expiry later. It also lets a
    // later call retry the save without a new request when an earlier save threw.
    if (entry.cached_outcome) return entry.cached_outcome;
    const Instant now = env.monotonic_now();
    if (now - entry.made_at > kIdCheckTimeToFinish) return expired(kIdCheckNotFinished);
    if (entry.last_poll_at && now - *entry.last_poll_at < kIdCheckPollSpacing) return std::nullopt;
    // Set under the lock before asking, so a second caller arriving during the request is turned
    // away by the spacing test.
    entry.last_poll_at = now;
    token = entry.token;
  }
  if (backend.kind == IdCheckBackend::Kind::Dev) return std::nullopt;
  // A session without a token takes the failure path, so it expires after the outage tolerance
  // like an unreachable service.
  const PollResult result =
      token ? ask_service(context, backend.settings, check.reference, *token, stop)
            : PollResult(PollFailed{});  // "No Incode session for this check"
  IdCheckSessionsHolder holder = lock_id_check_state();
  if (holder.poisoned()) return std::nullopt;
  IdCheckSessions& table = holder.value();
  // Looked up again because the entry may have gone while the lock was free; the earlier iterator
  // must not be reused.
  const auto found = table.find(check.reference);
  if (const auto* outcome = std::get_if<IdCheckOutcome>(&result)) {
    if (found != table.end()) found->second.cached_outcome = *outcome;
    return *outcome;
  }
  if (found == table.end()) return std::nullopt;
  IdCheckSession& entry = found->second;
  if (std::holds_alternative<NotSettled>(result)) {
    entry.first_failure_at.reset();
    return std::nullopt;
  }
  const Instant now = env.monotonic_now();
  // The first failure starts the clock and later ones keep it. With failures at 0 and t, the check
  // expires at the second if t has reached the tolerance, unless an unsettled answer came between
  // them and cleared the start.
  if (!entry.first_failure_at) entry.first_failure_at = now;
  if (now - *entry.first_failure_at < kIdCheckOutageTolerance) return std::nullopt;
  entry.cached_outcome = expired(kIdCheckUnreachable);
  return entry.cached_outcome;
}

}  // namespace

IdCheckSessionsHolder lock_id_check_state() { return IdCheckSessionsHolder(id_check_state()); }

// Throws on a poisoned table, where poll_pending leaves the check as it is.
IdCheckSessions& usable_id_check_state(IdCheckSessionsHolder& holder) {
  if (holder.poisoned()) throw LendingError("ID check state poisoned", LendingErrorKind::Poisoned);
  return holder.value();
}

bool is_id_check_reference(std::string_view reference) noexcept {
  return !reference.empty() && reference.size() <= 64 &&
         std::all_of(reference.begin(), reference.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
         });
}

std::optional<IdCheck> poll_id_check(const chat::ChatContext& context, std::stop_token stop) {
  std::optional<IdCheck> check = load_latest_id_check(context, stop);
  if (!check) return std::nullopt;
  const std::optional<IdCheckBackend> backend = read_incode_settings(context, stop);
  // Even a passed check is returned as expired here. As nothing is saved, its stored result shows
  // again once the matching backend is back.
  if (!backend || backend->provider() != check->provider) {
    // ID checks are switched off now, or this check came from a different backend. Treat it as
    // expired but leave the stored status alone.
    if (check->status != IdCheckStatus::Expired) {
      check->status = IdCheckStatus::Expired;
      check->reason = std::string(kIdCheckNotFinished);
    }
    return check;
  }
  if (check->status != IdCheckStatus::Pending) return check;
  const std::optional<IdCheckOutcome> outcome = poll_pending(context, *backend, *check, stop);
  // With no news the record is returned unsaved, so repeated polls of a pending check write
  // nothing.
  if (!outcome || outcome->status == check->status) return check;
  check->status = outcome->status;
  check->reason = outcome->reason;
  save_id_check(context, *check, std::move(stop));
  return check;
}

}  // namespace norva::loan_application
