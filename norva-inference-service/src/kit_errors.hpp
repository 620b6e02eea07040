// The model providers as the kit reads them from stores and settings, and the kit errors that
// inference raises with fields of their own. The provider keeps the kit's name
// (sdk::InferenceProvider), where callers name it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "norva-inference/src/provider_id.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::sdk {

// The model provider: the inference subsystem's own enumeration.
using InferenceProvider = inference::InferenceProviderId;

// The provider whose identifier is exactly `text` ("azure-foundry"); any other text throws the
// kit error Contract with the code "types.invalidInferenceProvider" and the message
// "unsupported inference provider: " followed by the text. Keeps no state.
InferenceProvider parse_inference_provider(std::string_view text);

}  // namespace norva::sdk

namespace norva::inference_service {

// InferenceProviderRefused: the inference policy selects a provider this host may not call.
sdk::SdkError inference_provider_refused(sdk::InferenceProvider provider);
// NotebookTokenCeiling: the notebook used `used_tokens` of its permanent `ceiling_tokens` in
// `dimension`.
sdk::SdkError notebook_token_ceiling(std::string notebook_id, std::string dimension,
                                     uint64_t used_tokens, uint64_t ceiling_tokens);

}  // namespace norva::inference_service
