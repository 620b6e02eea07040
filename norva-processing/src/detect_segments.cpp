#include "norva-processing/src/detect_segments.hpp"

#include <stdexcept>

namespace norva::processing {

uint64_t inline_limit_bytes(inference::InferenceProviderId provider) noexcept {
  return provider == inference::InferenceProviderId::Anthropic ? 100ull * 1024 * 1024
                                                               : 24ull * 1024 * 1024;
}

SegmentDetectionRun detect_segments(SegmentNotebook&, const SegmentTaxonomy&,
                                    const ProcessingInference&, const SegmentationSettings&) {
  throw std::logic_error("not built");
}

}  // namespace norva::processing
