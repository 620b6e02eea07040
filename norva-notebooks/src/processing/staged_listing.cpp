#include "norva-notebooks/src/processing/staged_listing.hpp"

#include <limits>
#include <string_view>

#include "norva-notebooks/src/artifacts/facade.hpp"

namespace norva::notebooks {

namespace {

constexpr std::string_view kUploadedFile = "uploaded-file";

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

}  // namespace

std::vector<StagedFile> list_staged_files(ProcessingHandle& handle) {
  std::vector<StagedFile> files;
  for (const notebook_file::ArtifactRow& row : artifacts_of_type(handle, kUploadedFile)) {
    files.push_back(staged_file_of(handle, row));
  }
  return files;
}

}  // namespace norva::notebooks
