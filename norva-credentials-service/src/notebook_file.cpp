/*
 * Maps sealed values onto the artifact rows of one notebook. The kind becomes the artifact type,
 * and the notebook id given at construction limits searches and marks new rows. Reads and deletes
 * go by artifact id alone, so callers pass on what find_artifacts returned.
 */
#include "norva-credentials-service/src/notebook_file.hpp"

#include <utility>
#include <vector>

#include "norva-crypto/src/secret.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"

namespace norva::credentials_service {

NotebookFileArtifacts::NotebookFileArtifacts(notebook_file::NotebookDb db, std::string notebook_id,
                                             platform::Env& env)
    : db_(std::move(db)), notebook_id_(std::move(notebook_id)), env_(env) {}

std::vector<NotebookArtifact> NotebookFileArtifacts::find_artifacts(std::string_view kind) {
  notebook_file::ArtifactFilter filter;
  filter.notebook_id = notebook_id_;
  filter.artifact_type = std::string(kind);
  std::vector<NotebookArtifact> found;
  for (notebook_file::ArtifactRow& row : db_.query_artifacts(filter)) {
    found.push_back({std::move(row.id), std::move(row.artifact_type)});
  }
  return found;
}

std::optional<std::string> NotebookFileArtifacts::read_artifact_text(
    const NotebookArtifact& artifact) {
  std::optional<std::vector<uint8_t>> content = db_.read_artifact_content(artifact.id);
  // Missing content gives none, which stays distinct from content that is present but empty.
  if (!content) return std::nullopt;
  std::string text(crypto::as_text(*content));
  // Wiping comes after text has taken its own copy of the bytes; the returned string is not wiped
  // here, so clearing it falls to the caller.
  crypto::wipe(*content);
  return text;
}

void NotebookFileArtifacts::delete_artifact(const NotebookArtifact& artifact) {
  db_.delete_artifact_subtree(artifact.id);
}

void NotebookFileArtifacts::save_artifact(std::string_view kind, std::string_view content_type,
                                          std::string_view content,
                                          std::span<const ArtifactMetaPair> meta) {
  notebook_file::ArtifactRow row;
  // The id is fresh on each save, so saving the same kind twice adds a second artifact and
  // replaces nothing; a caller that wants a replacement deletes the old one itself.
  row.id = env_.new_uuid();
  row.notebook_id = notebook_id_;
  row.provenance = "authored";
  row.artifact_type = std::string(kind);
  row.mime_type = std::string(content_type);
  row.created_at = platform::format_utc_millis(env_.now());
  std::vector<notebook_file::NewArtifactRef> refs;
  refs.reserve(meta.size());
  for (const ArtifactMetaPair& pair : meta) refs.push_back({pair.key, pair.value, "string"});
  db_.insert_new_artifact({row, crypto::as_bytes(content), refs},
                          notebook_file::ExistingArtifact::Fail);
}

std::unique_ptr<SealedNotebook> open_registered_notebook(sdk::NorvaKit& kit,
                                                         std::string_view reference,
                                                         platform::Env& env) {
  // The reference also becomes the notebook id that rows are filtered by and saved under, exactly
  // as it was given. The env is kept by reference and must outlive the returned notebook.
  return std::make_unique<NotebookFileArtifacts>(notebooks::resolve_notebook_ref(kit, reference),
                                                 std::string(reference), env);
}

}  // namespace norva::credentials_service
