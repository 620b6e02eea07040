#include "norva-notebooks/src/staged/staged_files.hpp"

#include <fmt/format.h>

#include <future>
#include <limits>
#include <system_error>

#include "norva-crypto/src/hash.hpp"
#include "norva-notebooks/src/artifacts/facade.hpp"
#include "norva-notebooks/src/processing/sheet_artifacts.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::notebooks {

namespace {

using processing::ProcessingStoreError;

constexpr std::string_view kUploadedFile = "uploaded-file";

// What content replacement deletes of the old content's outputs, in this order.
constexpr std::string_view kDerivedTypes[] = {
    "optimized-pdf",  "file-profile",  "data-input", "data-classification",
    "staged-segment", "xlsx-manifest", "xlsx-sheet", "attachment-image",
};

std::vector<std::string> one_value(std::string value) { return {std::move(value)}; }

// From this size on a content's hash is taken on a thread of its own.
constexpr size_t kHashAsideBytes = 1024 * 1024;

// The content's "hash" value. A large content is hashed on a thread of its own, so that the
// hash and the write of the same bytes into the notebook run side by side; hex() waits for it.
// The content must outlive this object, whose end waits for the thread.
class ContentHash {
 public:
  explicit ContentHash(std::span<const uint8_t> content) {
    if (content.size() >= kHashAsideBytes) {
      try {
        pending_ =
            std::async(std::launch::async, [content] { return crypto::sha256_hex(content); });
        return;
      } catch (const std::system_error&) {
        // No thread to be had: hashed here.
      }
    }
    hex_ = crypto::sha256_hex(content);
  }

  const std::string& hex() {
    if (pending_.valid()) hex_ = pending_.get();
    return hex_;
  }

 private:
  std::string hex_;
  std::future<std::string> pending_;
};

}  // namespace

ProcessingHandle open_processing_handle(const NotebookHandle& notebook) {
  return ProcessingHandle{notebook.notebook_id, resolve_notebook_ref(notebook)};
}

void replace_staged_content(ProcessingHandle& handle, std::string_view file_id,
                            std::span<const uint8_t> content, std::optional<uint32_t> page_count) {
  notebook_file::NotebookDb& db = handle.notebook;
  if (!db.select_artifact(file_id)) throw ProcessingStoreError::missing_staged_file(file_id);
  const std::string hash = crypto::sha256_hex(content);
  if (db.update_artifact_content(file_id, content) == 0) {
    throw ProcessingStoreError::missing_staged_file(file_id);
  }
  db.replace_artifact_refs(file_id, "hash", one_value(hash), "string");
  db.replace_artifact_refs(file_id, "size_bytes", one_value(std::to_string(content.size())), "int");
  db.replace_artifact_refs(
      file_id, "pageCount",
      page_count ? one_value(std::to_string(*page_count)) : std::vector<std::string>{}, "int");
  for (std::string_view type : kDerivedTypes) {
    notebook_file::ArtifactFilter filter;
    filter.notebook_id = handle.notebook_id;
    filter.artifact_type = std::string(type);
    filter.parent_id = std::string(file_id);
    for (const notebook_file::ArtifactRow& row : db.query_artifacts(filter)) {
      db.delete_artifact_subtree(row.id);
    }
  }
  set_processing_status(handle, file_id, sdk::to_text(sdk::ProcessingStatus::Pending),
                        std::nullopt);
}

std::vector<StagedFile> list_notebook_staged_files(const NotebookHandle& notebook) {
  ProcessingHandle handle = open_processing_handle(notebook);
  return list_staged_files(handle);
}

std::optional<StagedFile> get_staged_file(const NotebookItemHandle& file) {
  for (StagedFile& staged :
       list_notebook_staged_files(NotebookHandle{file.kit, file.notebook_id})) {
    if (staged.id == file.item_id) return std::move(staged);
  }
  return std::nullopt;
}

std::string create_staged_file(const NotebookHandle& notebook, std::string_view file_name,
                               std::string_view mime_type, std::span<const uint8_t> content,
                               std::optional<uint32_t> page_count, platform::Env& env) {
  std::string id = env.new_uuid();
  ContentHash hash(content);
  // Sheets are read before anything is written; a workbook that does not read gives none.
  const std::optional<std::vector<processing::SheetTable>> sheets =
      explode_staged_workbook(mime_type, file_name, content);
  ProcessingHandle handle = open_processing_handle(notebook);
  notebook_file::ArtifactRow row;
  row.id = id;
  row.notebook_id = notebook.notebook_id;
  row.provenance = "source";
  row.artifact_type = std::string(kUploadedFile);
  row.mime_type = std::string(mime_type);
  row.created_at = platform::format_utc_millis(env.now());
  std::vector<notebook_file::NewArtifactRef> refs = {
      {"name", std::string(file_name), "string"},
      {"hash", "", "string"},
      {"size_bytes", std::to_string(content.size()), "int"},
  };
  if (page_count) refs.push_back({"pageCount", std::to_string(*page_count), "int"});
  notebook_file::NewArtifactRef& hash_ref = refs[1];
  // The file and its sheet artifacts in one transaction: an upload cut short leaves neither.
  if (sheets) {
    hash_ref.ref_value = hash.hex();
    const notebook_file::NewArtifact upload{row, content, refs};
    store_with_sheet_artifacts(handle, &upload, id, *sheets, env);
    return id;
  }
  // What store_new_artifacts writes, in its order, with the references (which hold the hash)
  // written last, so that the content is written while its hash is still being taken.
  processing_db_step([&] {
    handle.notebook.write([&](notebook_file::NotebookDb& scope) {
      if (!scope.insert_new_artifact({row, content, {}}, notebook_file::ExistingArtifact::Keep)) {
        return;
      }
      hash_ref.ref_value = hash.hex();
      scope.replace_all_artifact_refs(id, refs);
    });
  });
  return id;
}

void replace_staged_file_content(const NotebookItemHandle& file, std::span<const uint8_t> content,
                                 std::optional<uint32_t> page_count) {
  std::optional<std::vector<processing::SheetTable>> sheets;
  if (std::optional<StagedFile> staged = get_staged_file(file)) {
    sheets = explode_staged_workbook(staged->mime_type, staged->file_name, content);
  }
  ProcessingHandle handle = open_processing_handle(NotebookHandle{file.kit, file.notebook_id});
  replace_staged_content(handle, file.item_id, content, page_count);
  if (sheets) explode_workbook(handle, file.item_id, *sheets, file.kit->env());
}

void update_staged_file_status(const NotebookItemHandle& file, sdk::ProcessingStatus status,
                               std::optional<std::string_view> error) {
  ProcessingHandle handle = open_processing_handle(NotebookHandle{file.kit, file.notebook_id});
  set_processing_status(handle, file.item_id, sdk::to_text(status), error);
}

void delete_staged_file(const NotebookItemHandle& file) {
  notebook_file::NotebookDb db = resolve_notebook_ref(*file.kit, file.notebook_id);
  db.delete_artifact_subtree(file.item_id);
}

std::optional<std::vector<processing::SheetTable>> explode_staged_workbook(
    std::string_view mime_type, std::string_view file_name, std::span<const uint8_t> content) {
  if (!processing::is_tabular_upload(mime_type, file_name)) return std::nullopt;
  if (!processing::is_workbook_upload(mime_type, file_name)) {
    // The sheet's text is made while it is written, from `content` once more.
    std::vector<processing::SheetTable> sheets = processing::tabulate_delimited_stream(content);
    if (sheets.empty()) return std::nullopt;
    return sheets;
  }
  try {
    return processing::tabulate_workbook_sheets(content);
  } catch (const processing::WorkbookReadError& error) {
    sdk::log_warn("notebooks::staged", "workbook not exploded: {}", error.what());
    return std::nullopt;
  }
}

}  // namespace norva::notebooks
