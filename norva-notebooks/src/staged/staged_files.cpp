#include "norva-notebooks/src/staged/staged_files.hpp"

#include <fmt/format.h>

#include <limits>

#include "norva-crypto/src/hash.hpp"
#include "norva-notebooks/src/artifacts/facade.hpp"
#include "norva-notebooks/src/processing/sheet_artifacts.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-sqlite/src/clock.hpp"

namespace norva::notebooks {

namespace {

using processing::ProcessingStoreError;

constexpr std::string_view kUploadedFile = "uploaded-file";

// What content replacement deletes of the old content's outputs, in this order.
constexpr std::string_view kDerivedTypes[] = {
    "optimized-pdf",  "file-profile",  "data-input", "data-classification",
    "staged-segment", "xlsx-manifest", "xlsx-sheet", "attachment-image",
};

// A stored status text; anything that is not one of the four names reads as pending.
sdk::ProcessingStatus read_status(const std::string* text) {
  if (text != nullptr) {
    for (sdk::ProcessingStatus status :
         {sdk::ProcessingStatus::Pending, sdk::ProcessingStatus::Processing,
          sdk::ProcessingStatus::Ready, sdk::ProcessingStatus::Error}) {
      if (sdk::to_text(status) == *text) return status;
    }
  }
  return sdk::ProcessingStatus::Pending;
}

std::optional<std::string> optional_ref(const ArtifactRefMap& refs, const std::string& key) {
  const std::string* value = first_ref_value(refs, key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

StagedFile staged_file_of(ProcessingHandle& handle, const notebook_file::ArtifactRow& row) {
  return processing_db_step([&] {
    const ArtifactRefMap refs = group_artifact_refs(handle.notebook, row.id);
    const ArtifactRefMap profile = group_artifact_refs(handle.notebook, row.id + ":profile");
    StagedFile file;
    file.id = row.id;
    file.notebook_id = row.notebook_id;
    file.file_name = optional_ref(refs, "name").value_or("");
    file.mime_type = row.mime_type;
    if (auto size = unsigned_ref(refs, "size_bytes", std::numeric_limits<uint64_t>::max())) {
      file.size_bytes = *size;
    } else {
      // Only files stored without their size are measured (never read whole).
      file.size_bytes = handle.notebook.artifact_content_size(row.id).value_or(0);
    }
    if (auto pages = unsigned_ref(refs, "pageCount", std::numeric_limits<uint32_t>::max())) {
      file.page_count = static_cast<uint32_t>(*pages);
    }
    file.added_at = row.created_at;
    file.content_hash = optional_ref(refs, "hash").value_or("");
    file.processing_status = read_status(first_ref_value(refs, "processing_status"));
    file.processing_error = optional_ref(refs, "processing_error").value_or("");
    file.dominant_content_type = optional_ref(profile, "dominant_content_type");
    file.pdf_producer = optional_ref(profile, "pdf_producer");
    file.original_size_bytes =
        unsigned_ref(refs, "original_size_bytes", std::numeric_limits<uint64_t>::max());
    file.optimization_reduction_pct = signed_ref(refs, "optimization_reduction_pct");
    return file;
  });
}

std::vector<std::string> one_value(std::string value) { return {std::move(value)}; }

}  // namespace

ProcessingHandle open_processing_handle(const NotebookHandle& notebook) {
  return ProcessingHandle{notebook.notebook_id, resolve_notebook_ref(notebook)};
}

std::vector<StagedFile> list_staged_files(ProcessingHandle& handle) {
  std::vector<StagedFile> files;
  for (const notebook_file::ArtifactRow& row : artifacts_of_type(handle, kUploadedFile)) {
    files.push_back(staged_file_of(handle, row));
  }
  return files;
}

void replace_staged_content(ProcessingHandle& handle, std::string_view file_id,
                            std::span<const uint8_t> content, std::optional<uint32_t> page_count) {
  notebook_file::NotebookDb& db = handle.notebook;
  if (!processing_db_step([&] { return db.select_artifact(file_id); })) {
    throw ProcessingStoreError::missing_staged_file(file_id);
  }
  const std::string hash = crypto::sha256_hex(content);
  if (processing_db_step([&] { return db.update_artifact_content(file_id, content); }) == 0) {
    throw ProcessingStoreError::missing_staged_file(file_id);
  }
  processing_db_step([&] {
    db.replace_artifact_refs(file_id, "hash", one_value(hash), "string");
    db.replace_artifact_refs(file_id, "size_bytes", one_value(std::to_string(content.size())),
                             "int");
    db.replace_artifact_refs(
        file_id, "pageCount",
        page_count ? one_value(std::to_string(*page_count)) : std::vector<std::string>{}, "int");
  });
  for (std::string_view type : kDerivedTypes) {
    notebook_file::ArtifactFilter filter;
    filter.notebook_id = handle.notebook_id;
    filter.artifact_type = std::string(type);
    filter.parent_id = std::string(file_id);
    for (const notebook_file::ArtifactRow& row :
         processing_db_step([&] { return db.query_artifacts(filter); })) {
      processing_db_step([&] { db.delete_artifact_subtree(row.id); });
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
  row.created_at = sqlite::now_utc_millis(env);
  std::vector<notebook_file::NewArtifactRef> refs = {
      {"name", std::string(file_name), "string"},
      {"hash", crypto::sha256_hex(content), "string"},
      {"size_bytes", std::to_string(content.size()), "int"},
  };
  if (page_count) refs.push_back({"pageCount", std::to_string(*page_count), "int"});
  // The file and its sheet artifacts in one transaction: an upload cut short leaves neither.
  const notebook_file::NewArtifact upload{row, content, refs};
  if (sheets) {
    store_with_sheet_artifacts(handle, &upload, id, *sheets, env);
  } else {
    store_new_artifacts(handle, std::span(&upload, 1));
  }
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
  if (sheets) explode_workbook(handle, file.item_id, *sheets);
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
    std::vector<processing::SheetTable> sheets = processing::tabulate_delimited_text(content);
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
