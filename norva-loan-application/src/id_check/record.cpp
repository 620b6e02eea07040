/*
 * Turns an identity check into JSON and back, and keeps it as an artifact of the chat. The record
 * and enum descriptions drive both directions, so what save_id_check writes is what
 * load_latest_id_check can read. Loading picks one artifact from the context's list and fetches
 * its text in a second call.
 */
#include "norva-loan-application/src/id_check/record.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::loan_application {

const json::EnumDesc& enum_desc(const IdCheckStatus*) {
  // Only names are passed, so their order must follow the enumerators: "passed" is second because
  // Passed has the value 1.
  static const NoDestructor<json::EnumDesc> d(
      json::enumeration("IdCheckStatus", {"pending", "passed", "failed", "expired"}));
  return *d;
}

const json::RecordDesc& record_desc(const IdCheck*) {
  using T = IdCheck;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("IdCheck", {
                                     json::field<&T::provider>("provider"),
                                     json::field<&T::reference>("reference"),
                                     json::field<&T::link>("link"),
                                     json::field<&T::status>("status"),
                                     json::field<&T::reason>("reason", json::optional),
                                     json::field<&T::started_at>("startedAt"),
                                 }));
  return *d;
}

IdCheck read_id_check(std::string_view text) { return json::parse_params<IdCheck>(text); }

std::string write_id_check(const IdCheck& check) { return json::to_json(check); }

std::optional<IdCheck> load_latest_id_check(const chat::ChatContext& context,
                                            std::stop_token stop) {
  const std::vector<chat::ArtifactEntry> artifacts = context.find_artifacts(stop);
  // Points into the artifacts vector, which must stay alive and unchanged until the text is read.
  const chat::ArtifactEntry* newest = nullptr;
  for (const chat::ArtifactEntry& artifact : artifacts) {
    if (artifact.artifact_type != kIdCheckKind) continue;
    // The later listed wins a tie.
    if (newest == nullptr || artifact.created_at >= newest->created_at) newest = &artifact;
  }
  if (newest == nullptr) return std::nullopt;
  const std::optional<std::string> text = context.read_artifact_text(newest->id, std::move(stop));
  if (!text) return std::nullopt;
  try {
    // Only parsing is inside the try, so unreadable text counts as no check while errors of the
    // context's calls still reach the caller. An older readable artifact is not tried instead.
    return read_id_check(*text);
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

void save_id_check(const chat::ChatContext& context, const IdCheck& check, std::stop_token stop) {
  const std::string text = write_id_check(check);
  chat::NewArtifact artifact;
  artifact.artifact_type = std::string(kIdCheckKind);
  artifact.mime_type = "application/json";
  artifact.content.assign(text.begin(), text.end());
  // The reference identifies the check across saves, so a status change updates the stored
  // artifact and does not add a second one.
  artifact.refs = {{"idCheck", check.reference}};
  context.upsert_artifact(std::move(artifact), {"idCheck"}, std::move(stop));
}

std::string_view describe_id_check(IdCheckStatus status) {
  switch (status) {
    case IdCheckStatus::Passed: return "The member's ID check passed.";
    case IdCheckStatus::Failed: return "The member's ID check did not pass.";
    case IdCheckStatus::Expired: return "The member's ID check expired before it was finished.";
    // Leaves the switch for the sentence after it, which also covers a value outside the
    // enumerators.
    case IdCheckStatus::Pending: break;
  }
  return "The ID check is open on the member's screen; it has not finished yet.";
}

json::Value id_check_status_json(const IdCheck& check) {
  json::Value v = json::Value::object();
  v["reason"] = check.reason ? json::Value(*check.reason) : json::Value();
  v["status"] = json::Value(json::wire_name(check.status));
  return v;
}

}  // namespace norva::loan_application
