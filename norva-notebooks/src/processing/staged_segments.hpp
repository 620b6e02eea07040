// Staged segments: the documents that segment detection finds in a staged file (a pay stub on
// pages 1 to 2, a statement on pages 3 to 9, ...), each kept as a "staged-segment" artifact
// with JSON content giving its pages and its kind; plus the notebook status the analysis steps
// update.
//
// All operations work on one open notebook (ProcessingHandle), synchronously on the caller's
// thread, and throw processing::ProcessingStoreError: NorvaDb for the store's failures, Json for
// content that cannot be read or written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-notebooks/src/processing/processing_handle.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-processing/src/segment_records.hpp"

namespace norva::notebooks {

// One detected segment: what the detection steps hand over and what listings answer (the
// artifact's id, its parent as file id, the first value of its "name" reference as file name,
// and the fields of its content).
using StagedSegment = processing::StagedSegment;
// The content of a staged-segment artifact.
using SegmentContent = processing::StagedSegmentFields;

// A staged segment's stored content, read; content that does not read as a segment throws
// processing::ProcessingStoreError Json.
SegmentContent read_segment_content(const std::vector<uint8_t>& stored);

// The notebook's staged segments (only those cut from `staged_file_id` when given), in the
// artifact query's order. Content that does not read as a segment fails the listing (Json).
std::vector<StagedSegment> list_staged_segments(
    ProcessingHandle& handle, std::optional<std::string_view> staged_file_id = std::nullopt);

// Stores the segments not stored yet, in order, each in one transaction with its references
// ("name", and "documentType" when there is one). A segment whose id exists is skipped. A
// failure ends the call; the segments before it stay stored.
void store_staged_segments(ProcessingHandle& handle, const std::vector<StagedSegment>& segments,
                           platform::Env& env);

// What a later classification says of one segment.
struct SegmentClassification {
  std::string document_type = {};  // stored as given
  std::optional<std::string> printed_title =
      std::nullopt;                                // kept when absent or blank; stored trimmed
  std::vector<std::string> additional_types = {};  // kept when empty
  std::optional<std::string> description = std::nullopt;
  std::vector<std::string> keywords = {};
  std::optional<std::string> category = std::nullopt;
  std::vector<std::string> parties = {};
};

// Rewrites a segment's content with a classification; a segment without content (or none at
// all) is left as it is. Pages, content profile and confirmation are kept.
void update_staged_segment(ProcessingHandle& handle, std::string_view segment_id,
                           const SegmentClassification& classification);

// Sets the notebook's status (and its processed-page count when given), stamped now.
void set_notebook_status(ProcessingHandle& handle, std::string_view status, platform::Env& env,
                         std::optional<int64_t> processed_pages = std::nullopt);

}  // namespace norva::notebooks
