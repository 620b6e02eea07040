#include "norva-processing/src/classify_document.hpp"

#include <stdexcept>

#include "norva-error/src/no_destructor.hpp"

namespace norva::processing {

const json::RecordDesc& record_desc(const UnclassifiedFile*) {
  using U = UnclassifiedFile;
  static const NoDestructor<json::RecordDesc> d(
      json::record<U>("UnclassifiedFile",
                      {json::field<&U::file_id>("fileId"), json::field<&U::file_name>("fileName"),
                       json::field<&U::reason>("reason")}));
  return *d;
}

json::Value classification_schema() { throw std::logic_error("not built"); }
std::string_view classification_instruction() noexcept { return {}; }
SegmentClassification read_classification(const json::Value&) {
  throw std::logic_error("not built");
}
std::vector<UnclassifiedFile> classify_image_document(SegmentNotebook&, const SegmentTaxonomy&,
                                                      const ProcessingInference&, std::string_view,
                                                      std::string_view, bool) {
  throw std::logic_error("not built");
}

}  // namespace norva::processing
