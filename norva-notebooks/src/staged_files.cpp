/*
 * Builds the staged-file listing from the notebook store and describes how one entry is written as
 * JSON. list_staged_files walks the "uploaded-file" artifacts and loads two reference maps for
 * each, its own and that of its profile companion; the small readers in the unnamed namespace turn
 * these into typed fields. A missing or malformed reference does not fail the listing: the readers
 * answer none or a default, and the walk picks the fallback. Store calls run inside store_step, so
 * their failures leave through it.
 */
#include "norva-notebooks/src/staged_files.hpp"

#include <charconv>

#include "norva-error/src/no_destructor.hpp"
#include "norva-notebooks/src/artifacts/facade.hpp"
#include "norva-sdk/src/wire_enums.hpp"

namespace norva::notebooks {

namespace {

// The pointer leads into `refs`, so it is good only while that map lives unchanged. A key with an
// empty list reads like a missing key; of several values the front one counts.
const std::string* first_value(const ArtifactRefMap& refs, const char* key) {
  const auto found = refs.find(key);
  return found == refs.end() || found->second.empty() ? nullptr : &found->second.front();
}

std::optional<std::string> text_of(const ArtifactRefMap& refs, const char* key) {
  const std::string* value = first_value(refs, key);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

// A decimal integer of type T with an optional leading "+" (and "-" for signed types); none for
// anything else or a value out of range.
template <class T>
std::optional<T> number_of(const ArtifactRefMap& refs, const char* key) {
  const std::string* value = first_value(refs, key);
  if (value == nullptr) return std::nullopt;
  std::string_view text = *value;
  const bool plus = text.starts_with('+');
  if (plus) text.remove_prefix(1);
  // from_chars accepts no leading "+", so one is stripped above, and what remains may not bring a
  // second sign: "+5" reads as 5, "++5" and "+-5" as none, and "-5" is a number only for a signed
  // T.
  if (text.starts_with('+') || (text.starts_with('-') && (plus || std::is_unsigned_v<T>))) {
    return std::nullopt;
  }
  T number{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars stops at the first character it cannot use and still reports success, so the end
  // test is what rejects "12px". "4294967296" read as uint32_t fails through the error code
  // instead.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return number;
}

// Compares with to_text of each status rather than calling parse_processing_status, which throws
// on an unknown text and would end the whole listing for one odd row.
sdk::ProcessingStatus status_of(const ArtifactRefMap& refs) {
  const std::string* value = first_value(refs, "processing_status");
  for (sdk::ProcessingStatus status :
       {sdk::ProcessingStatus::Pending, sdk::ProcessingStatus::Processing,
        sdk::ProcessingStatus::Ready, sdk::ProcessingStatus::Error}) {
    if (value != nullptr && *value == sdk::to_text(status)) return status;
  }
  return sdk::ProcessingStatus::Pending;
}

}  // namespace

// The argument only selects the overload and is not read, so a null pointer will do.
const json::RecordDesc& record_desc(const StagedFile*) {
  using F = StagedFile;
  static const NoDestructor<json::RecordDesc> d(json::record<F>(
      "StagedFile", {
                        json::field<&F::id>("id"),
                        json::field<&F::notebook_id>("notebookId"),
                        json::field<&F::file_name>("fileName"),
                        json::field<&F::mime_type>("mimeType"),
                        json::field<&F::size_bytes>("sizeBytes"),
                        json::field<&F::page_count>("pageCount", json::optional),
                        json::field<&F::added_at>("addedAt"),
                        json::field<&F::content_hash>("contentHash"),
                        json::field<&F::processing_status>("processingStatus", json::optional),
                        json::field<&F::processing_error>("processingError", json::optional),
                        json::field<&F::dominant_content_type>("dominantContentType", json::optional),
                        json::field<&F::pdf_producer>("pdfProducer", json::optional),
                        json::field<&F::original_size_bytes>("originalSizeBytes", json::optional),
                        json::field<&F::optimization_reduction_pct>("optimizationReductionPct",
                                                                    json::optional),
                    }));
  return *d;
}

std::vector<StagedFile> list_staged_files(processing::ProcessingHandle& handle) {
  return processing::store_step([&] {
    artifacts::NotebookDb& db = handle.notebook;
    std::vector<StagedFile> files;
    for (const artifacts::ArtifactRow& row :
         query_artifacts_by_type(db, handle.notebook_id, "uploaded-file")) {
      const ArtifactRefMap refs = group_artifact_refs(db, row.id);
      // The profile is looked up by id alone: for the artifact "f1" the key is "f1:profile". Its
      // type is not checked here.
      const ArtifactRefMap profile = group_artifact_refs(db, row.id + ":profile");
      StagedFile file;
      file.id = row.id;
      file.notebook_id = row.notebook_id;
      file.file_name = text_of(refs, "name").value_or("");
      file.mime_type = row.mime_type;
      // The content is measured only when the reference is missing or not a valid number, so a
      // stored "0" is kept as 0 and not replaced by the length.
      if (auto size = number_of<uint64_t>(refs, "size_bytes")) {
        file.size_bytes = *size;
      } else {
        file.size_bytes = db.artifact_content_size(row.id).value_or(0);
      }
      file.page_count = number_of<uint32_t>(refs, "pageCount");
      file.added_at = row.created_at;
      file.content_hash = text_of(refs, "hash").value_or("");
      file.processing_status = status_of(refs);
      file.processing_error = text_of(refs, "processing_error").value_or("");
      file.dominant_content_type = text_of(profile, "dominant_content_type");
      file.pdf_producer = text_of(profile, "pdf_producer");
      file.original_size_bytes = number_of<uint64_t>(refs, "original_size_bytes");
      // Read as signed, so "-3" stays -3; an unsigned read would turn it into none.
      file.optimization_reduction_pct = number_of<int64_t>(refs, "optimization_reduction_pct");
      files.push_back(std::move(file));
    }
    return files;
  });
}

}  // namespace norva::notebooks
