// Segment detection works out, for each staged file of a notebook, which documents it contains,
// where each starts and stops, and what kind each is. Prepares the plan, classifies whole files,
// reads each file's page texts (the page ladder when it is transcribed), runs one model call per
// chunk with a coverage retry, pads what stays uncovered, finalises, and reports the files left
// unclassified: those whose detection failed or found no typed segment, and, when the settings draw
// page images, the one-page PDFs whose page has no image ("its page could not be drawn").
//
// Files and chunks run one after another; the run blocks its caller while each model call runs
// on a worker thread. When a problem belongs to a single file (its ladder; a chunk that will not
// decode, is empty, or whose call fails), only that file fails; the run ends on a
// failure of preparation, classification, a page-render read or finalisation.
#pragma once

#include <string>
#include <vector>

#include "norva-processing/src/classify_document.hpp"
#include "norva-processing/src/segment_inference.hpp"
#include "norva-processing/src/segment_notebook.hpp"
#include "norva-processing/src/segment_records.hpp"
#include "norva-processing/src/segmentation_settings.hpp"

namespace norva::processing {

// The segments found in one file.
struct DetectedFile {
  std::string file_id;
  std::string file_name;
  std::vector<StagedSegment> segments;
};

// The result of a run: the files in the plan's order, the files preparation could not take,
// and the files left unclassified.
struct SegmentDetectionRun {
  std::vector<DetectedFile> files;
  std::vector<FailedFile> failed_files;
  std::vector<UnclassifiedFile> unclassified;
};

// The inline limits of a chunk's PDF: 100 MiB for anthropic, 24 MiB for any other provider.
uint64_t inline_limit_bytes(inference::InferenceProviderId provider) noexcept;

// Throws SegmentInferenceError (Processing for the notebook's failures).
SegmentDetectionRun detect_segments(SegmentNotebook& notebook, const SegmentTaxonomy& taxonomy,
                                    const ProcessingInference& inference,
                                    const SegmentationSettings& settings);

}  // namespace norva::processing
