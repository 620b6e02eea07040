/*
 * Keeps applications as numbered artifacts and finds, checks and loads the newest one. Loading
 * picks the greatest revision from the artifacts' references, then reads that artifact and checks
 * its content against the number. Saving writes the next number into the record, serializes it and
 * hands it over with the base revision, so that a save from an outdated base is refused and not
 * merged. The caller must pass as base the revision its changes started from.
 */
#include "norva-loan-application/src/application/store.hpp"

#include <limits>

#include <fmt/format.h>

#include "norva-forms/src/field_format.hpp"
#include "norva-json/src/error.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/lending_host.hpp"

namespace norva::loan_application {

namespace {

using chat::ArtifactEntry;
using chat::ArtifactRefs;

// Adding 1 to this would wrap to 0, the number of an application not yet saved.
constexpr uint64_t kLastRevision = std::numeric_limits<uint64_t>::max();

// References may repeat a key, so the whole list is scanned. Values are compared as numbers: "9"
// and "12" give 12, where a text comparison would pick "9".
std::optional<uint64_t> artifact_revision(const ArtifactRefs& refs) {
  std::optional<uint64_t> best;
  for (const auto& [key, value] : refs) {
    if (key != "revision") continue;
    const std::optional<uint64_t> n = revision_number(value);
    if (n && (!best || *n > *best)) best = n;
  }
  return best;
}

// Stores `application` (its revision already base + 1) as the next numbered revision.
void store_revision(const chat::ChatContext& context, const Application& application, uint64_t base,
                    const forms::FormSchema& schema, std::stop_token stop) {
  chat::NewArtifact artifact;
  artifact.artifact_type = std::string(kLoanApplicationKind);
  artifact.mime_type = std::string(kApplicationMediaType);
  artifact.refs.emplace_back("formSchema", fmt::format("{}@{}", schema.key, schema.version));
  if (schema.mode_field) {
    const auto mode = application.fields.find(*schema.mode_field);
    // The reference is named "intent" whatever the schema calls its mode field, and the value is
    // not trimmed.
    if (mode != application.fields.end()) artifact.refs.emplace_back("intent", mode->second.value);
  }
  const std::string text = serialize_application(application);
  // Checked before the save, with the same limit as the load, so a record that could not be read
  // back is not stored.
  if (text.size() > kApplicationMaxBytes) {
    throw LendingError("The application is too large to save");
  }
  artifact.content.assign(text.begin(), text.end());
  const chat::NumberedSave saved = context.save_numbered_artifact(artifact, base, std::move(stop));
  if (const auto* stale = std::get_if<chat::NumberedStale>(&saved)) {
    // A refusal that reports the base itself means no other writer got ahead, so re-reading would
    // not help. With base 7, a current of 9 is a conflict and a current of 7 is the ceiling.
    if (stale->current == base) throw LendingError("This application can take no more changes.");
    throw LendingError(
        fmt::format("Application changed (now revision {}). Re-read it with get_application and "
                    "retry.",
                    stale->current),
        LendingErrorKind::Conflict);
  }
}

}  // namespace

std::optional<uint64_t> revision_number(std::string_view value) noexcept {
  return forms::parse_u64_text(value);
}

std::optional<LatestRecord> find_latest_record(const chat::ChatContext& context,
                                               std::string_view kind, std::stop_token stop) {
  const std::vector<KindArtifact> artifacts =
      context.service<LendingHost>().host_artifacts_of_kind(context.notebook_id, kind, stop);
  std::optional<LatestRecord> chosen;
  for (const KindArtifact& artifact : artifacts) {
    const std::optional<uint64_t> revision = artifact_revision(artifact.refs);
    if (!revision) continue;
    // The strict comparison keeps the first artifact on a tie: of revisions 5, 7 and 7, the first
    // 7 is chosen.
    if (!chosen || *revision > chosen->revision) chosen = LatestRecord{artifact.id, *revision};
  }
  return chosen;
}

Application load_application_artifact(const chat::ChatContext& context,
                                      std::string_view artifact_id, uint64_t revision,
                                      std::stop_token stop) {
  const std::optional<std::string> text = context.read_artifact_text(artifact_id, std::move(stop));
  if (!text) throw LendingError("The saved application is unavailable");
  // Comes before parsing, so oversized text is not parsed at all.
  if (text->size() > kApplicationMaxBytes) {
    throw LendingError("The saved application is too large to read");
  }
  Application application;
  try {
    application = deserialize_application(*text);
  } catch (const json::Error&) {
    throw LendingError("The saved application could not be read");
  }
  if (application.schema_version != 1) {
    throw LendingError(
        fmt::format("Unsupported application version {}", application.schema_version));
  }
  // The number passed in comes from the artifact's references, the other from its JSON; they must
  // agree, because later saves build on it.
  if (application.revision != revision) {
    throw LendingError("The saved application does not match its revision");
  }
  return application;
}

Application load_application(const chat::ChatContext& context, std::stop_token stop) {
  const std::optional<LatestRecord> latest =
      find_latest_record(context, kLoanApplicationKind, stop);
  // The blank record has revision 0, so a first save with base 0 stores revision 1.
  if (!latest) return Application{};
  return load_application_artifact(context, latest->artifact_id, latest->revision, std::move(stop));
}

void save_application(const chat::ChatContext& context, Application& application, uint64_t base,
                      const forms::FormSchema& schema, std::stop_token stop) {
  if (base == kLastRevision) throw LendingError("The application cannot take another revision");
  const uint64_t before = application.revision;
  // Set before serializing, because the stored JSON must carry the new number for the load check
  // to pass. After a success the caller's record stays at base + 1.
  application.revision = base + 1;
  try {
    store_revision(context, application, base, schema, std::move(stop));
  } catch (...) {
    application.revision = before;  // a failed save leaves the caller's record as it was
    throw;
  }
}

}  // namespace norva::loan_application
