#include "norva-processing/src/processing_inference.hpp"

namespace norva::processing {

inference::InferenceProviderId default_provider_of(const ProcessingInference& inference) noexcept {
  return inference.registry.default_provider.value_or(inference::InferenceProviderId::Anthropic);
}

}  // namespace norva::processing
