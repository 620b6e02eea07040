// The model providers: one byte each, in a fixed order (also the order of the registry's map and
// of every list of providers), with their id texts. A header of its own so that the kit's records
// can name a provider without the rest of the inference records.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace norva::inference {

enum class InferenceProviderId : uint8_t {
  Anthropic,
  AzureFoundry,
  Cerebras,
  Xai,
  Crusoe,
  Nebius,
  Baseten,
  Local
};
inline constexpr InferenceProviderId kAllProviders[] = {
    InferenceProviderId::Anthropic, InferenceProviderId::AzureFoundry,
    InferenceProviderId::Cerebras,  InferenceProviderId::Xai,
    InferenceProviderId::Crusoe,    InferenceProviderId::Nebius,
    InferenceProviderId::Baseten,   InferenceProviderId::Local};

// The provider's id text ("azure-foundry") and its diagnostic name ("AzureFoundry").
std::string_view provider_name(InferenceProviderId id) noexcept;
std::string_view provider_debug_name(InferenceProviderId id) noexcept;
// The provider whose id text is exactly `name` (case-sensitive), or none.
std::optional<InferenceProviderId> provider_from_name(std::string_view name) noexcept;

// Whether the provider's wire format carries a document (a PDF or an image) inside a tool result.
// Only the Anthropic Messages interface does. A chat-completions or xAI Responses tool result is
// text alone: a document block in it reaches the model as the note "[document:{media type}...]",
// and "local" takes no documents at all.
bool tool_results_carry_documents(InferenceProviderId id) noexcept;

}  // namespace norva::inference
