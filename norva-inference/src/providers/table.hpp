// The provider table: one line per provider kind, which builds the kind's provider from the
// registry options when they are present and complete. Adding a provider is one source file in
// this folder and one line in table.cpp.
#pragma once

#include <memory>
#include <span>

#include "norva-inference/src/registry.hpp"

namespace norva::inference {

struct ProviderKind {
  InferenceProviderId id;
  // The provider, or null when its options are absent or incomplete (an empty text counts as
  // absent).
  std::shared_ptr<const Provider> (*make)(const InferenceRegistryOptions& options,
                                          const InferenceServices& services);
};

// In the registry's order of adding entries.
std::span<const ProviderKind> provider_table();

}  // namespace norva::inference
