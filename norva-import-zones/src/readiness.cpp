/*
 * Decides from stored sync times and a count of document types whether intake may start, and
 * describes the verdict as a JSON record. The checks run in a fixed order and the first that fails
 * supplies the reason. Readiness is the absence of a reason, so the two cannot disagree. The
 * caller passes in the current time.
 */
#include "norva-import-zones/src/readiness.hpp"

#include <fmt/format.h>

#include "norva-chat/src/context/tool_helpers.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::import_zones {

namespace {

std::optional<std::string> first_reason(const IntakeReadinessInput& input,
                                        std::chrono::system_clock::time_point now) {
  if (input.deauthorized_at) return "Norva HQ has deauthorised this workstation";
  if (!input.last_successful_auth_at) return "this workstation has not synced with Norva HQ yet";
  const std::string until = input.authorization_valid_until.value_or("");
  const auto ends = chat::parse_rfc3339(until);
  // The end instant itself counts as ended: with an end of 12:00:00, a check at 12:00:00 refuses
  // and one at 11:59:59 passes. A time that does not parse refuses as well, and the message then
  // shows the text as stored.
  if (!ends || *ends <= now) {
    return fmt::format("this workstation's Norva HQ authorisation ended at {}; sync with HQ",
                       until);
  }
  if (input.document_type_count == 0)
    return "the catalog has no document types; sync the catalog from HQ";
  return std::nullopt;
}

}  // namespace

const json::RecordDesc& record_desc(const IntakeReadiness*) {
  using json::field;
  using T = IntakeReadiness;
  static const norva::NoDestructor<json::RecordDesc> d(json::record<T>(
      "IntakeReadiness", {
                             field<&T::ready>("ready"),
                             field<&T::reason>("reason"),
                             field<&T::warning>("warning"),
                             field<&T::last_successful_sync_at>("lastSuccessfulSyncAt"),
                             field<&T::authorized_until>("authorizedUntil"),
                             field<&T::document_type_count>("documentTypeCount"),
                         }));
  return *d;
}

IntakeReadiness check_intake_readiness(const IntakeReadinessInput& input,
                                       std::chrono::system_clock::time_point now) {
  IntakeReadiness out;
  out.reason = first_reason(input, now);
  out.ready = !out.reason;
  // A refusal drops the recorded sync error, so a caller sees either a reason or a warning and not
  // both.
  if (out.ready) out.warning = input.last_sync_error;
  out.last_successful_sync_at = input.last_successful_auth_at;
  out.authorized_until = input.authorization_valid_until;
  out.document_type_count = input.document_type_count;
  return out;
}

}  // namespace norva::import_zones
