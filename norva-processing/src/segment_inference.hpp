// The segment chunk call: a single model call over one chunk of a PDF, with the taxonomy in a
// system block, asking where each document in it starts and stops; and SegmentInferenceError, the
// error of segment detection.
//
// segment_chunk blocks its caller while the call runs on a worker thread of its own, which builds
// an inference registry from its own copy of the options and completes the request through the
// gated, retrying completion under the lane "notebooks/segment file={name} chunk={index + 1}".
// Nothing is kept between calls. Any thread may call it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-error/src/error.hpp"
#include "norva-inference/src/records.hpp"
#include "norva-inference/src/registry.hpp"
#include "norva-processing/src/segment_records.hpp"
#include "norva-processing/src/segmentation_settings.hpp"

namespace norva::processing {

enum class SegmentInferenceErrorKind : uint8_t { Processing, Inference, Json, Decode };

// Texts: "segment inference processing error: {}", "segment inference: {}",
// "segment inference JSON error: {}", "segment inference decode error: {}", each with the carried
// error's own text; the carried error is the cause.
class SegmentInferenceError : public norva::KindedError<SegmentInferenceErrorKind> {
 public:
  static SegmentInferenceError processing(std::exception_ptr cause);
  static SegmentInferenceError inference(std::exception_ptr cause);
  static SegmentInferenceError json(std::exception_ptr cause);
  static SegmentInferenceError decode(std::exception_ptr cause);
  std::string_view domain() const noexcept override { return "segment-inference"; }

 private:
  using KindedError::KindedError;
};

// One term of the catalog's taxonomy as the system block shows it.
struct SegmentTaxonomyTerm {
  std::string label;
  std::vector<std::string> aliases;
  std::string category;
  std::string description;
};

// The taxonomy as one system block (introduction, the document-type lines, the keyword lines,
// closing instruction), marked for prompt caching when `cache` is set; none when both lists are
// empty. A document-type line: - "label" (aliases: a, b) [category] — description; "none" stands
// for no aliases; a keyword line has no description.
std::optional<inference::InferenceTextBlock> taxonomy_system_block(
    const std::vector<SegmentTaxonomyTerm>& document_types,
    const std::vector<SegmentTaxonomyTerm>& keywords, bool cache);

// What one chunk call is given; the call copies what it keeps.
struct SegmentChunkInput {
  std::vector<inference::InferenceContentBlock> content_blocks;  // before the user text
  std::string user_text;
  inference::InferenceRegistryOptionsJson options;
  // A registry configuration already taken from the options (with the usage meter as its
  // observer); when set it is used in place of `options`.
  std::optional<inference::InferenceRegistryOptions> registry = std::nullopt;
  std::string model;
  SegmentBoundaries boundaries = SegmentBoundaries::Ranges;
  std::optional<inference::InferenceTextBlock> taxonomy;
  std::string file_name;
  uint64_t chunk_index = 0;  // from 0
  uint32_t first_page = 0;   // the chunk's first page as a file page index
  uint32_t page_count = 0;   // N
};

struct SegmentChunkResult {
  std::vector<RawChunkSegment> segments;
  uint32_t input_tokens = 0;
  uint32_t output_tokens = 0;
};

// The request of a chunk call: 24576 output tokens for ranges, 32768 for pages; effort "high",
// or "xhigh" with a retry instruction (which follows the user text after "\n\n"); thinking and
// effort only for the model families that take them.
inference::CompleteRequest segment_chunk_request(const SegmentChunkInput& input,
                                                 const std::optional<std::string>& retry);

// Runs the call and reads the reply's first text block (empty without one) as the shape's JSON.
// Throws SegmentInferenceError: Inference for a failed call (the worker's own failures as
// transport errors: "segment worker thread panicked: {}"), Json for a reply that is not JSON.
SegmentChunkResult segment_chunk(const SegmentChunkInput& input,
                                 const std::optional<std::string>& retry,
                                 const inference::InferenceServices& services);

// The lane call task: builds a registry from `options` and completes `request` with the gate,
// retries and metering. Throws InferenceError.
inference::InferenceResponse processing_call_task(const inference::CompleteRequest& request,
                                                  inference::InferenceRegistryOptionsJson options,
                                                  const inference::InferenceServices& services);
// The same on a registry configuration already taken from the options.
inference::InferenceResponse processing_call_task(const inference::CompleteRequest& request,
                                                  inference::InferenceRegistryOptions registry,
                                                  const inference::InferenceServices& services);

// Runs `task` on a new thread and waits for it; an exception other than an InferenceError or a
// cancellation becomes the transport error "segment worker thread panicked: {}".
inference::InferenceResponse run_on_segment_worker(
    const std::function<inference::InferenceResponse()>& task);

}  // namespace norva::processing
