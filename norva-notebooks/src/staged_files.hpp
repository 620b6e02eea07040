// Staged files as listings read them: each file put into a notebook is one "uploaded-file"
// artifact (its bytes the content, its facts references), with its profile artifact
// "{id}:profile" beside it.
//
// Threads: any thread; the open notebook serialises its callers. Errors: ProcessingStoreError
// NorvaDb around the store's failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norva-json/src/record.hpp"
#include "norva-processing/src/processing_handle.hpp"
#include "norva-sdk/src/status.hpp"

namespace norva::notebooks {

// One staged file; every key is written, absent values as null.
struct StagedFile {
  std::string id;
  std::string notebook_id;
  std::string file_name;  // "name", else ""
  std::string mime_type;
  uint64_t size_bytes = 0;  // "size_bytes", else the content's length, else 0
  std::optional<uint32_t> page_count;
  std::string added_at;
  std::string content_hash;  // "hash", else ""
  // "processing_status"; a stored text that is none of the four (or none) reads as pending.
  std::optional<sdk::ProcessingStatus> processing_status;
  std::optional<std::string> processing_error;  // "processing_error", else ""
  std::optional<std::string> dominant_content_type;  // of the profile artifact
  std::optional<std::string> pdf_producer;           // of the profile artifact
  std::optional<uint64_t> original_size_bytes;
  std::optional<int64_t> optimization_reduction_pct;
};
const json::RecordDesc& record_desc(const StagedFile*);

// The staged files of the handle's notebook id, by creation time then insertion order.
std::vector<StagedFile> list_staged_files(processing::ProcessingHandle& handle);

}  // namespace norva::notebooks
