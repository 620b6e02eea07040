// The segment detection methods of the `processing` family:
//   processing.prepareSegmentDetection   {notebookId, request: {model, chunkPages,
//                                         overlapPages}} -> the segment detection plan
//   processing.finalizeSegmentDetection  {notebookId, request: {model, files, seamMerge?}}
//                                         -> the list of file segments
// Parameters that do not read fail with the JSON reader's message before any work; a notebook
// reference that resolves to no notebook, or several, fails with resolution's error; a failure
// of the step is the kit error Processing ("processing error: {}", the family's error table).
#pragma once

#include <string>

#include "norva-dispatch/src/family.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-processing/src/segment_records.hpp"

namespace norva::notebooks {

struct SegmentDetectionPrepareParams {
  std::string notebook_id;
  processing::SegmentDetectionPrepareRequest request;
};
const json::RecordDesc& record_desc(const SegmentDetectionPrepareParams*);

struct SegmentDetectionFinalizeParams {
  std::string notebook_id;
  processing::SegmentDetectionFinalizeRequest request;
};
const json::RecordDesc& record_desc(const SegmentDetectionFinalizeParams*);

std::string prepare_segment_detection_method(dispatch::Call& call);
std::string finalize_segment_detection_method(dispatch::Call& call);

}  // namespace norva::notebooks
