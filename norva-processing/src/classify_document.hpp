// Whole-file classification: a staged file that reaches segment detection as one untyped
// whole-file segment (an image, a single-page PDF) is shown whole to a model, which answers the
// institution's document type; the answer is written onto the file's segment. The segmentation
// model is tried first, the escalation model second; a file neither types is answered back as
// unclassified with the reasons joined by "; ".
//
// Diagnostic lines (norva-platform/src/log_line.hpp; failures at warning level, counts at info):
//   "[segment_inference] document classification failed for {file} (attempt {n}, model {m}): {e}"
//   "[segment_inference] {file} left unclassified: {reasons}"
//
// Files and attempts run one after another; each call blocks its caller while it runs on a
// worker thread of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-processing/src/segment_inference.hpp"
#include "norva-processing/src/segment_notebook.hpp"

namespace norva::processing {

// A file that detection left without a document type, and why.
struct UnclassifiedFile {
  std::string file_id = {};
  std::string file_name = {};
  std::string reason = {};
  bool operator==(const UnclassifiedFile&) const = default;
};
const json::RecordDesc& record_desc(const UnclassifiedFile*);

// The taxonomy of the institution: its document types and keywords.
struct SegmentTaxonomy {
  std::vector<SegmentTaxonomyTerm> document_types;
  std::vector<SegmentTaxonomyTerm> keywords;
};

// The reply schema: printed_title, document_type, additional_types, description, keywords,
// category, parties, confidence, all required, no others.
json::Value classification_schema();
// The instruction sent after the file, with "{file_name}" in it.
std::string_view classification_instruction() noexcept;

// What a reply says: snake_case keys, with documentType, printedTitle and additionalTypes read
// when the snake_case key is missing. Document type and printed title trimmed (a blank title is
// none); lists keep their string items.
SegmentClassification read_classification(const json::Value& reply);

// Classifies every staged image or PDF whose only segment is untyped. Answers the files left
// unclassified. Throws SegmentInferenceError Processing for a store failure or a failed
// classification write (files classified before keep their types); model failures are never
// fatal.
std::vector<UnclassifiedFile> classify_image_document(SegmentNotebook& notebook,
                                                      const SegmentTaxonomy& taxonomy,
                                                      const ProcessingInference& inference,
                                                      std::string_view model,
                                                      std::string_view escalation_model,
                                                      bool cache_taxonomy);

}  // namespace norva::processing
