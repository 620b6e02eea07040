// Segment detection on an open notebook: preparing the staged files (whole-file segments for
// files that need no model, page chunks of multi-page PDFs for the model), finalising what the
// model found into stored segments, the whole-file step of automatic processing, and stamping
// the segmentation settings a pass used onto each file's profile.
//
// The notebook status moves to "analyzing" when a preparation starts and to "analyzed" when
// nothing is left for the model, when finalisation ends, or when the whole-file step ends. A
// failure that ends a step puts the status back to what it was when the step began. A failure
// that concerns one file only (pages not countable, a bad chunk configuration, a failed split)
// is reported in the plan's failed files with the line
//   "[segment-prepare] cannot prepare {name} for segmentation: {error}"
// and the other files are still prepared.
//
// Every operation runs on the caller's thread (the PDF jobs on worker threads it waits for) and
// throws processing::ProcessingError, or the store's processing::ProcessingStoreError.
#pragma once

#include <string_view>
#include <vector>

#include "norva-notebooks/src/processing/processing_handle.hpp"
#include "norva-notebooks/src/staged/records.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-processing/src/segment_records.hpp"
#include "norva-processing/src/segmentation_settings.hpp"

namespace norva::notebooks {

// The page count of a staged PDF: counted on a PDF job, else the stored one; none when neither
// is known, after the job's failure is added to `failures` and written as a warning line
// ("[segment-prepare] cannot prepare {} for segmentation: {}"). A PDF the engine reads without a
// page (its page tree reaches none, even repaired) is such a failure, "PDF count pages failed: no
// page of the file can be read", whatever count was stored: none of its pages can be read, drawn
// or cut.
std::optional<uint32_t> staged_pdf_pages(const StagedFile& file, std::span<const uint8_t> content,
                                         std::vector<processing::FailedFile>& failures,
                                         platform::Env& env);

// A whole-file segment of a staged file: its kind follows its MIME type.
processing::StagedSegment staged_file_record(const StagedFile& file, bool confirmed,
                                             uint32_t page_count, platform::Env& env);

processing::SegmentDetectionPlan prepare_segment_detection(
    ProcessingHandle& handle, const processing::SegmentDetectionPrepareRequest& request,
    platform::Env& env);

// One confirmed whole-file segment for every staged file that has none and is not structured
// data; answers the files whose pages could not be counted.
std::vector<processing::FailedFile> record_whole_file_segments(ProcessingHandle& handle,
                                                               platform::Env& env);

// One result per request file, in request order. A file's new segments replace the segments
// stored for it before, in one transaction.
std::vector<processing::FileSegments> finalize_segment_detection(
    ProcessingHandle& handle, const processing::SegmentDetectionFinalizeRequest& request,
    platform::Env& env);

// Replaces the nine segmentation refs of each file's "{id}:profile" artifact with the settings'
// texts (one transaction per key); a file without a profile is skipped. The first store failure
// ends the call; files stamped before keep their refs. Throws processing::ProcessingStoreError.
void stamp_segmentation_settings(ProcessingHandle& handle, std::span<const std::string> file_ids,
                                 const processing::SegmentationSettings& settings);

}  // namespace norva::notebooks
