#include "norva-inference/src/providers/table.hpp"

namespace norva::inference {

std::span<const ProviderKind> provider_table() {
  // No provider kind is built into this component yet.
  return {};
}

}  // namespace norva::inference
