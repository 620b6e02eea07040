/*
 * Passes the question on to the inference module, using only the registry options.
 */
#include "norva-processing/src/processing_inference.hpp"

namespace norva::processing {

inference::InferenceProviderId default_provider_of(const ProcessingInference& inference) noexcept {
  return inference::default_provider_of(inference.registry);
}

}  // namespace norva::processing
