// The host's artifact operations (the engine's own, chat_host.hpp).
//
// Every operation that names a notebook checks the scope, opens the notebook and closes it when
// it ends (artifacts_notebook.hpp). A new artifact is written whole: its row, content and
// references in one transaction, or nothing.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "norva-chat-host/src/artifacts_notebook.hpp"
#include "norva-chat-host/src/host_internal.hpp"
#include "norva-chat-host/src/ingest.hpp"
#include "norva-chat-host/src/kit_chat_host.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebook-file/src/raw_query.hpp"
#include "norva-notebooks/src/artifacts/documents.hpp"
#include "norva-notebooks/src/processing/processing_handle.hpp"
#include "norva-notebooks/src/processing/staged_listing.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-notebooks/src/status.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"

namespace norva::chat_host {

namespace {

using notebook_file::ArtifactRow;
using notebook_file::NewArtifactRef;
using notebook_file::NotebookDb;

// The row of an artifact that the host creates: a new id, "derived", no schema or parent, no
// inputs, stamped now.
ArtifactRow new_derived_row(platform::Env& env, std::string_view notebook_id,
                            std::string artifact_type, std::string mime_type) {
  ArtifactRow row;
  row.id = env.new_uuid();
  row.notebook_id = std::string(notebook_id);
  row.provenance = "derived";
  row.artifact_type = std::move(artifact_type);
  row.mime_type = std::move(mime_type);
  row.inputs = "[]";
  row.created_at = platform::format_utc_millis(env.now());
  return row;
}

std::vector<NewArtifactRef> string_refs(const chat::ArtifactRefs& refs) {
  std::vector<NewArtifactRef> out;
  out.reserve(refs.size());
  for (const auto& [key, value] : refs) out.push_back({key, value, "string"});
  return out;
}

std::string create_artifact(sdk::NorvaKit& kit, const chat::ConversationScope* scope,
                            notebooks::NotebookCallHold* hold, std::string_view notebook_id,
                            std::string artifact_type, std::string mime_type,
                            std::span<const uint8_t> content, const chat::ArtifactRefs& refs) {
  return on_notebook(kit, scope, hold, notebook_id, [&](NotebookDb& db) {
    const std::vector<NewArtifactRef> stored_refs = string_refs(refs);
    notebook_file::NewArtifact artifact{
        new_derived_row(kit.env(), notebook_id, std::move(artifact_type), std::move(mime_type)),
        content, stored_refs};
    db.insert_new_artifact(artifact, notebook_file::ExistingArtifact::Fail);
    return artifact.row.id;
  });
}

// Stored content as text; content that is not UTF-8 is refused with its size.
std::string content_text(const std::vector<uint8_t>& content) {
  std::string text(content.begin(), content.end());
  if (!json::is_valid_utf8(text)) {
    throw chat::HostError(
        fmt::format("this artifact is a file of {} bytes, not text", content.size()));
  }
  return text;
}

std::optional<std::string> first_ref(const std::vector<notebook_file::ArtifactRefRow>& refs,
                                     std::string_view key) {
  for (const auto& ref : refs) {
    if (ref.ref_key == key) return ref.ref_value;
  }
  return std::nullopt;
}

// A listing's entry: the row with its name (the first "name" reference, else the first "label"),
// display and run.
chat::ArtifactEntry artifact_entry(ArtifactRow row,
                                   const std::vector<notebook_file::ArtifactRefRow>& refs) {
  chat::ArtifactEntry entry;
  entry.id = std::move(row.id);
  entry.artifact_type = std::move(row.artifact_type);
  entry.mime_type = std::move(row.mime_type);
  entry.created_at = std::move(row.created_at);
  entry.name = first_ref(refs, "name");
  if (!entry.name) entry.name = first_ref(refs, "label");
  entry.display = first_ref(refs, "display");
  entry.run_id = first_ref(refs, "run_id");
  return entry;
}

}  // namespace

std::string KitChatHost::host_create_artifact(std::string_view notebook_id,
                                              const chat::NewArtifact& artifact, std::stop_token) {
  return create_artifact(*kit_, scope_.get(), hold_.get(), notebook_id, artifact.artifact_type,
                         artifact.mime_type, artifact.content, artifact.refs);
}

std::string KitChatHost::host_create_artifact_from_parts(std::string_view notebook_id,
                                                         std::string artifact_type,
                                                         std::string media_type,
                                                         chat::Bytes content,
                                                         chat::ArtifactRefs refs, std::stop_token) {
  return create_artifact(*kit_, scope_.get(), hold_.get(), notebook_id, std::move(artifact_type),
                         std::move(media_type), content, refs);
}

std::optional<std::string> KitChatHost::host_latest_artifact_text(std::string_view notebook_id,
                                                                  std::string_view artifact_type,
                                                                  std::stop_token) {
  return on_notebook(*kit_, scope_.get(), hold_.get(), notebook_id,
                     [&](NotebookDb& db) -> std::optional<std::string> {
                       notebook_file::ArtifactFilter filter;
                       filter.notebook_id = std::string(notebook_id);
                       filter.artifact_type = std::string(artifact_type);
                       const std::vector<ArtifactRow> rows = artifacts_by_time(db, filter);
                       if (rows.empty()) return std::nullopt;
                       const std::optional<std::vector<uint8_t>> content =
                           db.load_artifact_content(rows.back().id);
                       if (!content) return std::nullopt;
                       return content_text(*content);
                     });
}

std::vector<chat::ArtifactEntry> KitChatHost::host_find_artifacts(std::string_view notebook_id,
                                                                  std::stop_token) {
  return on_notebook(*kit_, scope_.get(), hold_.get(), notebook_id, [&](NotebookDb& db) {
    notebook_file::ArtifactFilter filter;
    filter.notebook_id = std::string(notebook_id);
    std::vector<chat::ArtifactEntry> entries;
    for (ArtifactRow& row : artifacts_by_time(db, filter)) {
      const auto refs = db.select_artifact_refs(row.id);
      entries.push_back(artifact_entry(std::move(row), refs));
    }
    return entries;
  });
}

std::vector<std::pair<chat::ArtifactEntry, chat::ArtifactRefs>>
KitChatHost::host_artifacts_with_refs(std::string_view notebook_id, std::string_view artifact_type,
                                      std::stop_token) {
  return on_notebook(*kit_, scope_.get(), hold_.get(), notebook_id, [&](NotebookDb& db) {
    notebook_file::ArtifactFilter filter;
    filter.notebook_id = std::string(notebook_id);
    filter.artifact_type = std::string(artifact_type);
    // Every reference of the type's artifacts in one query, an artifact's together.
    std::unordered_map<std::string, std::vector<notebook_file::ArtifactRefRow>> refs_of;
    for (notebook_file::ArtifactRefRow& ref :
         db.select_refs_of_artifacts(notebook_id, artifact_type)) {
      std::string owner = ref.artifact_id;
      refs_of[std::move(owner)].push_back(std::move(ref));
    }
    std::vector<std::pair<chat::ArtifactEntry, chat::ArtifactRefs>> found;
    for (ArtifactRow& row : artifacts_by_time(db, filter)) {
      std::vector<notebook_file::ArtifactRefRow> rows;
      if (auto it = refs_of.find(row.id); it != refs_of.end()) rows = std::move(it->second);
      chat::ArtifactEntry entry = artifact_entry(std::move(row), rows);
      chat::ArtifactRefs refs;
      refs.reserve(rows.size());
      for (auto& ref : rows) refs.emplace_back(std::move(ref.ref_key), std::move(ref.ref_value));
      found.emplace_back(std::move(entry), std::move(refs));
    }
    return found;
  });
}

std::optional<std::string> KitChatHost::host_read_artifact_text(std::string_view notebook_id,
                                                                std::string_view artifact_id,
                                                                std::stop_token) {
  return on_notebook(*kit_, scope_.get(), hold_.get(), notebook_id,
                     [&](NotebookDb& db) -> std::optional<std::string> {
                       const auto content = db.load_artifact_content(artifact_id);
                       if (!content) return std::nullopt;
                       return content_text(*content);
                     });
}

std::optional<chat::ArtifactContent> KitChatHost::host_get_artifact(std::string_view notebook_id,
                                                                    std::string_view artifact_id,
                                                                    std::stop_token) {
  return on_notebook(
      *kit_, scope_.get(), hold_.get(), notebook_id,
      [&](NotebookDb& db) -> std::optional<chat::ArtifactContent> {
        std::optional<ArtifactRow> row = db.select_artifact(artifact_id);
        if (!row) return std::nullopt;
        std::optional<std::vector<uint8_t>> content = db.load_artifact_content(artifact_id);
        if (!content) return std::nullopt;
        return chat::ArtifactContent{std::move(*content), std::move(row->mime_type), std::nullopt};
      });
}

chat::ArtifactRefs KitChatHost::host_artifact_refs(std::string_view notebook_id,
                                                   std::string_view artifact_id, std::stop_token) {
  return on_notebook(*kit_, scope_.get(), hold_.get(), notebook_id, [&](NotebookDb& db) {
    chat::ArtifactRefs refs;
    for (auto& ref : db.select_artifact_refs(artifact_id)) {
      refs.emplace_back(std::move(ref.ref_key), std::move(ref.ref_value));
    }
    return refs;
  });
}

void KitChatHost::host_replace_artifact_content(std::string_view notebook_id,
                                                std::string_view artifact_id, chat::Bytes content,
                                                chat::ArtifactRefs refs, std::stop_token) {
  const bool replaced =
      on_notebook(*kit_, scope_.get(), hold_.get(), notebook_id, [&](NotebookDb& db) {
        return db.replace_artifact_content_and_refs(artifact_id, content, string_refs(refs));
      });
  if (!replaced) {
    throw chat::HostError(fmt::format("artifact {} has no stored content to replace", artifact_id));
  }
}

chat::NumberedSave KitChatHost::host_save_numbered_artifact(std::string_view notebook_id,
                                                            const chat::NewArtifact& artifact,
                                                            uint64_t expected_revision,
                                                            std::stop_token) {
  return on_notebook(
      *kit_, scope_.get(), hold_.get(), notebook_id, [&](NotebookDb& db) -> chat::NumberedSave {
        ArtifactRow row =
            new_derived_row(kit_->env(), notebook_id, artifact.artifact_type, artifact.mime_type);
        const notebook_file::RevisionInsertOutcome outcome = db.insert_artifact_at_next_revision(
            row, artifact.content, string_refs(artifact.refs), expected_revision);
        if (outcome.status == notebook_file::RevisionInsertOutcome::Status::Conflict) {
          return chat::NumberedStale{outcome.revision};
        }
        return chat::NumberedSaved{std::move(row.id), outcome.revision};
      });
}

}  // namespace norva::chat_host
