#include "norva-credentials-service/src/notebook_file.hpp"

#include <filesystem>
#include <utility>
#include <vector>

#include "norva-crypto/src/secret.hpp"
#include "norva-notebook-index/src/db.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/src/clock.hpp"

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
  if (!content) return std::nullopt;
  std::string text(crypto::as_text(*content));
  crypto::wipe(*content);
  return text;
}

void NotebookFileArtifacts::save_artifact(std::string_view kind, std::string_view content_type,
                                          std::string_view content,
                                          std::span<const ArtifactMetaPair> meta) {
  notebook_file::ArtifactRow row;
  row.id = env_.new_uuid();
  row.notebook_id = notebook_id_;
  row.provenance = "authored";
  row.artifact_type = std::string(kind);
  row.mime_type = std::string(content_type);
  row.created_at = sqlite::format_utc_millis(env_.now());
  std::vector<notebook_file::NewArtifactRef> refs;
  refs.reserve(meta.size());
  for (const ArtifactMetaPair& pair : meta) refs.push_back({pair.key, pair.value, "string"});
  db_.insert_new_artifact({row, crypto::as_bytes(content), refs},
                          notebook_file::ExistingArtifact::Fail);
}

std::unique_ptr<SealedNotebook> open_registered_notebook(const sdk::NorvaKit& kit,
                                                         std::string_view reference,
                                                         platform::Env& env) {
  using sdk::SdkError;
  using sdk::SdkErrorKind;
  std::optional<notebook_index::NotebookStorageEntry> entry;
  try {
    entry = kit.notebook_index().select_notebook_storage_of(reference);
  } catch (const notebook_index::NotebookIndexError&) {
    throw SdkError::wrap(SdkErrorKind::NotebookIndex, std::current_exception());
  }
  // Opening would create a missing file: a registered notebook whose file is gone is none.
  std::error_code ignored;
  if (!entry || !std::filesystem::is_regular_file(entry->db_path, ignored)) {
    throw SdkError::with_text(SdkErrorKind::NotebookNotFound, std::string(reference));
  }
  try {
    return std::make_unique<NotebookFileArtifacts>(notebook_file::NotebookDb::open(entry->db_path),
                                                   entry->notebook_id, env);
  } catch (const notebook_file::NotebookDbError&) {
    throw SdkError::wrap(SdkErrorKind::Store, std::current_exception());
  }
}

}  // namespace norva::credentials_service
