// What segment detection needs of a notebook and of the model providers.
//
// SegmentNotebook is the notebook as the detection steps see it: its staged files and their
// segments, the bytes of a file, the page images and the cached page readings, and the
// preparation and finalisation of a detection run. The notebook component implements it over an
// open notebook; the steps here only call it, so they run against any store (the tests use one
// in memory). Every member may throw; the entry points of detection call the notebook through a
// CheckedSegmentNotebook, which passes a failure on as SegmentInferenceError Processing.
//
// Page numbers given to the page members count from 1 (the page-image ids do); everything else
// uses zero-based page indexes.
//
// A SegmentNotebook is used by one detection run at a time, from the run's own thread only: the
// page reads that run on workers never touch it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-inference/src/records.hpp"
#include "norva-inference/src/registry.hpp"
#include "norva-processing/src/processing_inference.hpp"
#include "norva-processing/src/segment_inference.hpp"
#include "norva-processing/src/segment_records.hpp"

namespace norva::processing {

// One staged file as the detection steps see it.
struct StagedFileEntry {
  std::string id;
  std::string file_name;
  std::string mime_type;
};

// What a whole-file classification says of a segment.
struct SegmentClassification {
  std::string document_type = {};                           // stored as given
  std::optional<std::string> printed_title = std::nullopt;  // kept when absent or blank
  std::vector<std::string> additional_types = {};           // kept when empty
  std::optional<std::string> description = std::nullopt;    // kept when absent or blank
  std::vector<std::string> keywords = {};                   // kept when empty
  std::optional<std::string> category = std::nullopt;       // kept when absent or blank
  std::vector<std::string> parties = {};                    // kept when empty
  bool operator==(const SegmentClassification&) const = default;
};

class SegmentNotebook {
 public:
  virtual ~SegmentNotebook() = default;

  // The notebook id as the caller named the notebook.
  virtual const std::string& notebook_id() const = 0;

  // The preparation of a run (the automatic pipeline's entry): whole-file segments, chunk jobs
  // and the files that could not be prepared.
  virtual SegmentDetectionPlan prepare(const SegmentDetectionPrepareRequest& request) = 0;
  // The finalisation of a run: stores each file's segments and answers one result per file.
  virtual std::vector<FileSegments> finalize(const SegmentDetectionFinalizeRequest& request) = 0;

  // The staged files in stored order.
  virtual std::vector<StagedFileEntry> staged_files() = 0;
  // The staged segments cut from one file.
  virtual std::vector<StagedSegment> staged_segments(std::string_view file_id) = 0;
  // The file's bytes, its optimised variant when it has one; none when it has no content.
  virtual std::optional<std::vector<uint8_t>> file_bytes(std::string_view file_id) = 0;
  // Writes a classification onto a segment (see SegmentClassification for what is kept).
  virtual void apply_classification(std::string_view segment_id,
                                    const SegmentClassification& classification) = 0;

  // The first reading cached for the page under the ladder cache key; none when there is none.
  virtual std::optional<std::string> cached_ladder_text(std::string_view file_id,
                                                        uint32_t page_number) = 0;
  // The page's stored image; none when the page has none.
  virtual std::optional<std::vector<uint8_t>> page_render(std::string_view file_id,
                                                          uint32_t page_number) = 0;
  // Replaces the readings cached for the page under the ladder cache key with `text`.
  virtual void store_ladder_text(std::string_view file_id, uint32_t page_number,
                                 std::string_view text) = 0;
};

// A notebook as the detection steps call it: every member forwards to `notebook`, and a failure
// becomes SegmentInferenceError Processing around it (one that already is a
// SegmentInferenceError passes unchanged). detect_segments, classify_image_document and
// build_segment_page_text each wrap the notebook they are given once, so the steps themselves
// never catch a store failure. `notebook` must outlive the wrapper.
class CheckedSegmentNotebook final : public SegmentNotebook {
 public:
  explicit CheckedSegmentNotebook(SegmentNotebook& notebook) : notebook_(notebook) {}

  const std::string& notebook_id() const override { return notebook_.notebook_id(); }
  SegmentDetectionPlan prepare(const SegmentDetectionPrepareRequest& request) override;
  std::vector<FileSegments> finalize(const SegmentDetectionFinalizeRequest& request) override;
  std::vector<StagedFileEntry> staged_files() override;
  std::vector<StagedSegment> staged_segments(std::string_view file_id) override;
  std::optional<std::vector<uint8_t>> file_bytes(std::string_view file_id) override;
  void apply_classification(std::string_view segment_id,
                            const SegmentClassification& classification) override;
  std::optional<std::string> cached_ladder_text(std::string_view file_id,
                                                uint32_t page_number) override;
  std::optional<std::vector<uint8_t>> page_render(std::string_view file_id,
                                                  uint32_t page_number) override;
  void store_ladder_text(std::string_view file_id, uint32_t page_number,
                         std::string_view text) override;

 private:
  SegmentNotebook& notebook_;
};

}  // namespace norva::processing
