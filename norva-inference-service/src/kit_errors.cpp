#include "norva-inference-service/src/kit_errors.hpp"

#include <utility>

namespace norva::sdk {

InferenceProvider parse_inference_provider(std::string_view text) {
  if (auto provider = inference::provider_from_name(text)) return *provider;
  throw SdkError::contract(ErrorEnvelope{"types.invalidInferenceProvider",
                                         "unsupported inference provider: " + std::string(text)});
}

}  // namespace norva::sdk

namespace norva::inference_service {

using sdk::ErrorFields;
using sdk::SdkError;
using sdk::SdkErrorKind;

SdkError inference_provider_refused(sdk::InferenceProvider provider) {
  return SdkError::with_fields(SdkErrorKind::InferenceProviderRefused,
                               ErrorFields{{"", std::string(inference::provider_name(provider))}});
}

SdkError notebook_token_ceiling(std::string notebook_id, std::string dimension,
                                uint64_t used_tokens, uint64_t ceiling_tokens) {
  return SdkError::with_fields(SdkErrorKind::NotebookTokenCeiling,
                               ErrorFields{{"notebook_id", std::move(notebook_id)},
                                           {"dimension", std::move(dimension)},
                                           {"used_tokens", used_tokens},
                                           {"ceiling_tokens", ceiling_tokens}});
}

}  // namespace norva::inference_service
