// The records of segment detection: the staged segment (one document inside a staged file) and
// its stored content, the per-file result with its usage and statistics, the plan of chunk jobs
// that preparation answers, the requests of preparation and finalisation, and the builders of a
// whole-file segment.
//
// Page numbers in every record are zero-based indexes of the file's pages, ranges inclusive at
// both ends. Records write their keys in table order (the order of the members below); an absent
// optional text is left out, a list is always written.
//
// Pure values and functions; any thread. Readers throw json::Error.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::processing {

class ProcessingError;

// One segment of one staged file; also the id of its "staged-segment" artifact.
struct StagedSegment {
  std::string id = {};
  std::string file_id = {};
  std::string file_name = {};
  uint32_t start_page = 0;
  uint32_t end_page = 0;
  std::optional<std::string> printed_title = std::nullopt;
  std::optional<std::string> document_type = std::nullopt;
  std::vector<std::string> additional_types = {};
  std::optional<std::string> description = std::nullopt;
  std::vector<std::string> keywords = {};
  std::optional<std::string> category = std::nullopt;
  std::vector<std::string> parties = {};
  std::optional<std::string> content_profile = std::nullopt;  // the split takes "mixed" when absent
  bool confirmed = false;
};
const json::RecordDesc& record_desc(const StagedSegment*);

// The stored content of a staged-segment artifact: the classification part of a segment. Every
// key may be missing (pages 0, lists empty, texts absent, unconfirmed), unknown keys are
// skipped, a key given twice fails with "duplicate field `{}`".
struct StagedSegmentFields {
  uint32_t start_page = 0;
  uint32_t end_page = 0;
  std::optional<std::string> printed_title;
  std::optional<std::string> document_type;
  std::vector<std::string> additional_types;
  std::optional<std::string> description;
  std::vector<std::string> keywords;
  std::optional<std::string> category;
  std::vector<std::string> parties;
  std::optional<std::string> content_profile;
  bool confirmed = false;
};
const json::RecordDesc& record_desc(const StagedSegmentFields*);

StagedSegmentFields fields_of(const StagedSegment& segment);

// Tokens of a file's model calls, with the model that made them (a reply's usage).
struct SegmentDetectionUsage {
  uint32_t input_tokens = 0;
  uint32_t output_tokens = 0;
  std::string model = {};
};
const json::RecordDesc& record_desc(const SegmentDetectionUsage*);

// Tokens of one chunk's model call, as a chunk result carries them: the two counts alone.
struct ChunkUsage {
  uint32_t input_tokens = 0;
  uint32_t output_tokens = 0;
};
const json::RecordDesc& record_desc(const ChunkUsage*);

// `total` + `more` for token counts, held at 4294967295 rather than wrapping past it.
constexpr uint32_t add_token_counts(uint32_t total, uint32_t more) noexcept {
  constexpr uint32_t kMost = std::numeric_limits<uint32_t>::max();
  return more > kMost - total ? kMost : total + more;
}

struct SegmentDetectionStats {
  uint64_t total_duration_ms = 0;
  uint64_t chunk_count = 0;
  std::vector<uint64_t> chunk_durations_ms = {};  // one per chunk, in page order
  uint32_t total_input_tokens = 0;
  uint32_t total_output_tokens = 0;
  uint64_t file_size_bytes = 0;
  uint32_t page_count = 0;
  std::string model = {};
  // "structured-data", "non-pdf" or "single-page"; absent for a file the model read.
  std::optional<std::string> skipped_reason = std::nullopt;
};
const json::RecordDesc& record_desc(const SegmentDetectionStats*);

// The detection result of one file.
struct FileSegments {
  std::string file_id = {};
  std::string file_name = {};
  std::vector<StagedSegment> segments = {};
  std::optional<SegmentDetectionUsage> usage = std::nullopt;
  std::optional<SegmentDetectionStats> telemetry = std::nullopt;
};
const json::RecordDesc& record_desc(const FileSegments*);

// A file that could not be prepared, with the error's display text.
struct FailedFile {
  std::string file_id = {};
  std::string file_name = {};
  std::string error = {};
};
const json::RecordDesc& record_desc(const FailedFile*);

struct PageText {
  uint32_t page_index = 0;
  std::string text = {};
};
const json::RecordDesc& record_desc(const PageText*);

// One chunk of a multi-page PDF for the model.
struct SegmentChunkJob {
  std::string file_id = {};
  std::string file_name = {};
  uint64_t chunk_index = 0;
  uint64_t total_chunks = 0;
  uint32_t total_file_pages = 0;
  uint32_t global_start_page = 0;
  uint32_t global_end_page = 0;
  uint64_t file_size_bytes = 0;
  std::string buffer_base64 = {};  // the chunk's PDF, standard base64 with padding
  std::vector<PageText> page_texts = {};
};
const json::RecordDesc& record_desc(const SegmentChunkJob*);

// What preparation answers; failedFiles is left out when empty.
struct SegmentDetectionPlan {
  std::vector<std::string> file_order = {};
  std::vector<FileSegments> completed_results = {};
  std::vector<SegmentChunkJob> chunk_jobs = {};
  std::vector<FailedFile> failed_files = {};
};
const json::RecordDesc& record_desc(const SegmentDetectionPlan*);

struct SegmentDetectionPrepareRequest {
  uint32_t chunk_pages = 0;
  uint32_t overlap_pages = 0;
  std::string model;
};
const json::RecordDesc& record_desc(const SegmentDetectionPrepareRequest*);

// How segments that meet at a chunk seam are joined.
enum class SeamMerge : uint8_t { Continuity, LabelEquality };
const json::EnumDesc& enum_desc(const SeamMerge*);
std::string_view to_text(SeamMerge merge) noexcept;

// One segment of a chunk as the model's reply gives it, in file page indexes. `padded` marks a
// placeholder for pages the reply left uncovered. A reply read here always has a document type
// and a content profile; a chunk result handed in by the caller may leave either out.
struct RawChunkSegment {
  uint32_t start_page = 0;
  uint32_t end_page = 0;
  std::optional<std::string> printed_title = std::nullopt;
  std::optional<std::string> document_type = std::nullopt;
  std::vector<std::string> additional_types = {};
  std::optional<std::string> description = std::nullopt;
  std::vector<std::string> keywords = {};
  std::optional<std::string> category = std::nullopt;
  std::vector<std::string> parties = {};
  std::optional<std::string> content_profile = std::nullopt;
  bool padded = false;
  bool operator==(const RawChunkSegment&) const = default;
};
const json::RecordDesc& record_desc(const RawChunkSegment*);

struct SegmentDetectionChunkResult {
  uint32_t global_start_page = 0;
  uint32_t global_end_page = 0;
  uint64_t duration_ms = 0;
  ChunkUsage usage = {};
  std::vector<RawChunkSegment> segments = {};
};
const json::RecordDesc& record_desc(const SegmentDetectionChunkResult*);

struct SegmentDetectionFinalizeFile {
  std::string file_id;
  std::string file_name;
  uint32_t total_file_pages = 0;
  uint64_t file_size_bytes = 0;
  uint64_t total_duration_ms = 0;
  bool failed = false;
  std::vector<SegmentDetectionChunkResult> chunks = {};
};
const json::RecordDesc& record_desc(const SegmentDetectionFinalizeFile*);

struct SegmentDetectionFinalizeRequest {
  std::string model;
  std::vector<SegmentDetectionFinalizeFile> files;
  SeamMerge seam_merge = SeamMerge::Continuity;
};
const json::RecordDesc& record_desc(const SegmentDetectionFinalizeRequest*);

// ---- builders ----------------------------------------------------------------------------------

// "document" for exactly "application/pdf", "image" for every other MIME type.
std::string_view whole_file_kind(std::string_view mime_type) noexcept;

// A whole-file segment: a new id, documentType `kind`, description the file name, pages 0 to
// page_count - 1 (0 for a page count of 0), no lists and no other texts.
StagedSegment new_staged_document_record(std::string_view file_id, std::string_view file_name,
                                         std::string_view kind, bool confirmed, uint32_t page_count,
                                         platform::Env& env);

// The statistics of a file that needs no model call.
SegmentDetectionStats skipped_file_stats(std::string_view model, std::string_view reason,
                                         uint32_t page_count, uint64_t file_size);

// Writes the warning line "[segment-prepare] cannot prepare {name} for segmentation: {error}"
// (norva-platform/src/log_line.hpp) and appends the failed file.
void segment_prepare_failed(std::vector<FailedFile>& failures, std::string_view file_id,
                            std::string_view file_name, const ProcessingError& error);

// Structured data (CSV, XML, JSON) by exact MIME type, else by the name's last extension,
// compared ASCII case-insensitively. A name without "." has no extension, unless `bare` says
// the whole name counts as one (the whole-file segments of processing.detectSegments).
enum class BareName : uint8_t { NoExtension, WholeName };
bool is_structured_data(std::string_view name, std::string_view mime_type,
                        BareName bare = BareName::NoExtension) noexcept;

}  // namespace norva::processing
