/*
 * Finds the newest saved application among a chat's artifacts and loads it. The search works on
 * artifact references alone; only the chosen artifact has its text read, and that text must then
 * state the same revision as the reference that led to it. Nothing saved gives an empty result,
 * while a record that was found but cannot be used raises SavedApplicationError.
 */
#include "norva-loan-application/src/saved_application.hpp"

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-forms/src/field_format.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::loan_application {

using chat::ArtifactEntry;
using chat::ArtifactRefs;

namespace {

// What the reader needs of an application's JSON; its other members are read with the document.
struct ApplicationHead {
  uint32_t schema_version = 0;
  uint64_t revision = 0;
};

const json::RecordDesc& record_desc(const ApplicationHead*) {
  using T = ApplicationHead;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("Application", {
                                         json::field<&T::schema_version>("schemaVersion"),
                                         json::field<&T::revision>("revision"),
                                     }));
  return *d;
}

// References may repeat a key, so all "revision" pairs are looked at and the greatest wins. Values
// that are not canonical are skipped: "7", "012" and "9" give 9.
std::optional<uint64_t> artifact_revision(const ArtifactRefs& refs) {
  std::optional<uint64_t> best;
  for (const auto& [key, value] : refs) {
    if (key != "revision") continue;
    const std::optional<uint64_t> n = revision_number(value);
    if (n && (!best || *n > *best)) best = n;
  }
  return best;
}

}  // namespace

std::optional<uint64_t> revision_number(std::string_view value) noexcept {
  return forms::parse_u64_text(value);
}

std::optional<LatestRecord> find_latest_record(const chat::ChatContext& context,
                                               std::string_view kind, std::stop_token stop) {
  const std::vector<ArtifactEntry> artifacts = context.find_artifacts(stop);
  std::optional<LatestRecord> chosen;
  for (const ArtifactEntry& artifact : artifacts) {
    // The kind is tested first, so references are fetched only for artifacts that could be chosen.
    if (artifact.artifact_type != kind) continue;
    const std::optional<uint64_t> revision =
        artifact_revision(context.read_artifact_refs(artifact.id, stop));
    if (!revision) continue;
    // The strict comparison keeps the earlier artifact when two have the same revision.
    if (!chosen || *revision > chosen->revision) chosen = LatestRecord{artifact.id, *revision};
  }
  return chosen;
}

SavedApplication load_saved_application(const chat::ChatContext& context,
                                        std::string_view artifact_id, uint64_t expected_revision,
                                        std::stop_token stop) {
  const std::optional<std::string> text = context.read_artifact_text(artifact_id, std::move(stop));
  if (!text) throw SavedApplicationError("The saved application is unavailable");
  // Checked before parsing, so an oversized text is never handed to the JSON reader.
  if (text->size() > kSavedApplicationMaxBytes) {
    throw SavedApplicationError("The saved application is too large to read");
  }
  SavedApplication out;
  try {
    // The text is parsed twice: once into the typed head, which checks the two numbers, and once
    // into the full document. A failure in either gives the same message.
    const ApplicationHead head = json::parse_text<ApplicationHead>(*text);
    out.schema_version = head.schema_version;
    out.revision = head.revision;
    out.document = json::parse(*text, json::Input::Text);
  } catch (const json::Error&) {
    throw SavedApplicationError("The saved application could not be read");
  }
  // The version is judged before the revision, so an application in another layout is reported as
  // unsupported and not as a mismatch.
  if (out.schema_version != 1) {
    throw SavedApplicationError(
        fmt::format("Unsupported application version {}", out.schema_version));
  }
  if (out.revision != expected_revision) {
    throw SavedApplicationError("The saved application does not match its revision");
  }
  return out;
}

std::optional<SavedApplication> read_saved_application(const chat::ChatContext& context,
                                                       std::stop_token stop) {
  const std::optional<LatestRecord> latest =
      find_latest_record(context, kLoanApplicationKind, stop);
  if (!latest) return std::nullopt;
  // The revision found in the references is passed on as the expected one, which makes the loader
  // refuse a document that disagrees with them.
  return load_saved_application(context, latest->artifact_id, latest->revision, std::move(stop));
}

}  // namespace norva::loan_application
