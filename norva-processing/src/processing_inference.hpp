// What the model calls of document processing run with.
#pragma once

#include "norva-inference/src/records.hpp"
#include "norva-inference/src/registry.hpp"

namespace norva::processing {

// What the model calls of document processing run with: the kit's registry configuration (its
// default provider, anthropic when none, is the provider of every call; its observer, the usage
// meter, is charged with every call) and the services the registry runs on. Each call builds its
// own registry from a copy.
struct ProcessingInference {
  inference::InferenceRegistryOptions registry = {};
  inference::InferenceServices services = {};
};

// The provider the configuration's registry sends a request that names none to (its policy's
// active provider, else its default, else anthropic).
inference::InferenceProviderId default_provider_of(const ProcessingInference& inference) noexcept;

}  // namespace norva::processing
