// A document (a PDF or an image) as the blocks of a model request, in a form the request's
// provider may take under the workspace's inference policy, decided by the capability gate's own
// rules (inference::gate_rules), so that the gate never takes the document out of a request and
// leaves its instruction to be answered alone:
//   - a PDF as it is where PDFs are allowed (Anthropic, unless the policy's allowPdf is false);
//   - else, where images are allowed, as pictures of its pages: one JPEG a page, in page order,
//     drawn as the notebook's page images are (page_render_options), up to `max_pages` of them;
//   - an image as it is where images are allowed; any other media type as it is;
//   - else nothing: InferenceError CapabilityUnsupported for the provider, "inference provider
//     \"{p}\" does not support PDF documents or images under this workspace's inference policy,
//     so the model cannot read scanned pages".
// A PDF whose pages cannot be counted, or one of whose pages is not drawn, fails with the PDF
// job's ProcessingError ("PDF render thumbnails failed: page {n} was not drawn"): a model is
// never asked about a page it is not shown.
//
// Blocks the calling thread on the PDF jobs; any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-inference/src/records.hpp"
#include "norva-processing/src/processing_inference.hpp"

namespace norva::processing {

struct ModelDocument {
  std::vector<inference::InferenceContentBlock> blocks;
  // What the instruction is to begin with: empty for a document sent as it is, else "The
  // document is given as pictures of its pages, one picture per page, in order. " (or "... of
  // its first {n} pages ..." when it has more than max_pages).
  std::string lead;
};

ModelDocument model_document(std::span<const uint8_t> bytes, std::string_view media_type,
                             inference::InferenceProviderId provider,
                             const ProcessingInference& inference,
                             uint32_t max_pages = std::numeric_limits<uint32_t>::max());

}  // namespace norva::processing
