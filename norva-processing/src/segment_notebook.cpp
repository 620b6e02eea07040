#include "norva-processing/src/segment_notebook.hpp"

namespace norva::processing {

inference::InferenceProviderId default_provider_of(const ProcessingInference& inference) noexcept {
  return inference.options.default_provider.value_or(inference::InferenceProviderId::Anthropic);
}

inference::InferenceRegistryOptions registry_options_of(const ProcessingInference& inference) {
  inference::InferenceRegistryOptions options =
      inference::take_inference_options(inference.options);
  options.observer = inference.observer;
  return options;
}

}  // namespace norva::processing
