// The records of the `stagedFiles` family: its parameters and the staged file it answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "norva-json/src/record_fwd.hpp"
#include "norva-notebooks/src/status.hpp"

namespace norva::notebooks {

// A file put into a notebook, with its processing state (stagedFiles.list, .get, .create).
// Every key is written; an absent value is null.
struct StagedFile {
  std::string id = {};
  std::string notebook_id = {};
  std::string file_name = {};
  std::string mime_type = {};
  uint64_t size_bytes = 0;
  std::optional<uint32_t> page_count = std::nullopt;
  std::string added_at = {};
  std::string content_hash = {};
  std::optional<sdk::ProcessingStatus> processing_status = std::nullopt;
  std::optional<std::string> processing_error = std::nullopt;
  std::optional<std::string> dominant_content_type = std::nullopt;
  std::optional<std::string> pdf_producer = std::nullopt;
  std::optional<uint64_t> original_size_bytes = std::nullopt;
  std::optional<int64_t> optimization_reduction_pct = std::nullopt;
};

// stagedFiles.get, stagedFiles.delete
struct StagedFileIdParams {
  std::string notebook_id;
  std::string file_id;
};
// stagedFiles.create. Through callJson the content comes from `content_path` when set, else
// from `content_base64`; through callJsonWithBytes it is the buffer and both are ignored.
struct CreateStagedFileParams {
  std::string notebook_id;
  std::string file_name;
  std::string mime_type;
  std::optional<std::string> content_path = std::nullopt;
  std::optional<std::string> content_base64 = std::nullopt;
  std::optional<uint32_t> page_count = std::nullopt;
};
// stagedFiles.replaceContent
struct ReplaceContentParams {
  std::string notebook_id;
  std::string file_id;
  std::string content_base64;
  std::optional<uint32_t> page_count = std::nullopt;
};
// stagedFiles.updateStatus
struct UpdateStagedFileStatusParams {
  std::string notebook_id;
  std::string file_id;
  sdk::ProcessingStatus status = sdk::ProcessingStatus::Pending;
  std::optional<std::string> error = std::nullopt;
};

// processing.pdfPageCount
struct PdfPageCountParams {
  std::string content_base64;
};
// Its reply: the pages of a PDF, or null when the content is no PDF whose pages could be counted.
struct PdfPageCount {
  std::optional<uint32_t> page_count = std::nullopt;
};

const json::RecordDesc& record_desc(const PdfPageCountParams*);
const json::RecordDesc& record_desc(const PdfPageCount*);
const json::RecordDesc& record_desc(const StagedFile*);
const json::RecordDesc& record_desc(const StagedFileIdParams*);
const json::RecordDesc& record_desc(const CreateStagedFileParams*);
const json::RecordDesc& record_desc(const ReplaceContentParams*);
const json::RecordDesc& record_desc(const UpdateStagedFileStatusParams*);

}  // namespace norva::notebooks
