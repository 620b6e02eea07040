/*
 * Maps the JSON member names of the reports.render parameters and reply to struct fields, one
 * descriptor per record, chosen by the pointer type of an unused argument.
 */
#include "norva-reports/src/records.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::reports {

using json::field;
using json::record;

const json::RecordDesc& record_desc(const RenderParams*) {
  // Built on the first call; the language makes that initialisation thread-safe, and later calls
  // return the same object.
  static const NoDestructor<json::RecordDesc> d(
      record<RenderParams>("RenderParams", {field<&RenderParams::source>("source"),
                                            field<&RenderParams::data>("data", json::defaulted)}));
  return *d;
}

const json::RecordDesc& record_desc(const RenderedReport*) {
  static const NoDestructor<json::RecordDesc> d(
      record<RenderedReport>("RenderedReport", {field<&RenderedReport::html>("html")}));
  return *d;
}

}  // namespace norva::reports
