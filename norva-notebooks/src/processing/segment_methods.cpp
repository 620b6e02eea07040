/*
 * Serves the two segment detection calls: each method parses its parameters, opens the processing
 * handle of the notebook they name, runs the matching step on that handle and turns the result
 * into a reply. The two descriptors tie the JSON keys to the parameter structs that the methods
 * parse. Nothing is kept between calls, since the handle lives only as long as the method that
 * opened it.
 */
#include "norva-notebooks/src/processing/segment_methods.hpp"

#include "norva-dispatch/src/replies.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-notebooks/src/processing/segment_detection.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"

namespace norva::notebooks {

// The pointer parameter is unnamed and never read; its type alone selects this overload. The
// descriptor is built on the first call and the same object is returned afterwards.
const json::RecordDesc& record_desc(const SegmentDetectionPrepareParams*) {
  using P = SegmentDetectionPrepareParams;
  static const NoDestructor<json::RecordDesc> d(json::record<P>(
      "SegmentDetectionPrepareParams", {
                                           json::field<&P::notebook_id>("notebookId"),
                                           json::field<&P::request>("request"),
                                       }));
  return *d;
}

const json::RecordDesc& record_desc(const SegmentDetectionFinalizeParams*) {
  using P = SegmentDetectionFinalizeParams;
  static const NoDestructor<json::RecordDesc> d(json::record<P>(
      "SegmentDetectionFinalizeParams", {
                                            json::field<&P::notebook_id>("notebookId"),
                                            json::field<&P::request>("request"),
                                        }));
  return *d;
}

std::string prepare_segment_detection_method(dispatch::Call& call) {
  auto p = json::parse_params<SegmentDetectionPrepareParams>(call.params);
  // Only the notebook id is moved out of the parameters, so the request is still intact for the
  // step below.
  ProcessingHandle handle =
      open_processing_handle(bind_notebook_handle(call.kit, std::move(p.notebook_id)));
  return dispatch::reply(prepare_segment_detection(handle, p.request, call.kit.env()));
}

std::string finalize_segment_detection_method(dispatch::Call& call) {
  auto p = json::parse_params<SegmentDetectionFinalizeParams>(call.params);
  ProcessingHandle handle =
      open_processing_handle(bind_notebook_handle(call.kit, std::move(p.notebook_id)));
  return dispatch::reply(finalize_segment_detection(handle, p.request, call.kit.env()));
}

}  // namespace norva::notebooks
