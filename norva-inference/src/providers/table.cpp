/*
 * Turns registry options into providers through a constant array that pairs each provider id with
 * a plain function. A caller walks the span and calls each `make`; a null result means that kind
 * is not configured, not that something failed. The functions keep no state, so everything they
 * need comes from the options and services passed in.
 */
#include "norva-inference/src/providers/table.hpp"

#include "norva-inference/src/providers/anthropic.hpp"
#include "norva-inference/src/providers/openai_compatible.hpp"
#include "norva-inference/src/providers/xai_responses.hpp"

namespace norva::inference {

namespace {

using Options = InferenceRegistryOptions;
using Made = std::shared_ptr<const Provider>;

Made anthropic(const Options& o, const InferenceServices& s) {
  // Only the key decides here; the base URL and version are passed on even when empty.
  if (!o.anthropic || o.anthropic->api_key.empty()) return nullptr;
  return make_anthropic_provider(
      new_anthropic_provider(o.anthropic->api_key, o.anthropic->base_url, o.anthropic->version, s));
}

Made azure_foundry(const Options& o, const InferenceServices& s) {
  const auto& a = o.azure_foundry;
  if (!a || a->api_key.empty() || a->base_url.empty() || a->api_version.empty()) return nullptr;
  // Passing the API version is what selects the azure-foundry kind, whereas `chat_completions`
  // passes `std::nullopt`.
  return make_openai_compatible_provider(
      new_openai_compatible_provider(InferenceProviderId::AzureFoundry, a->api_key, a->base_url,
                                     a->auth_mode, s),
      a->api_version);
}

// The OpenAI-compatible settings of `Id`, present with a key and a base URL, or none.
template <InferenceProviderId Id, std::optional<OpenAiCompatibleSettings> Options::*Field>
std::optional<OpenAiCompatibleProvider> record(const Options& o, const InferenceServices& s) {
  // `Field` is a template argument because `make` is a bare function pointer and cannot carry a
  // captured member.
  const auto& settings = o.*Field;
  if (!settings || settings->api_key.empty() || settings->base_url.empty()) return std::nullopt;
  return new_openai_compatible_provider(Id, settings->api_key, settings->base_url,
                                        settings->auth_mode, s);
}

template <InferenceProviderId Id, std::optional<OpenAiCompatibleSettings> Options::*Field>
Made chat_completions(const Options& o, const InferenceServices& s) {
  auto r = record<Id, Field>(o, s);
  // With a key but an empty base URL, `record` gives none and this returns null.
  return r ? make_openai_compatible_provider(std::move(*r), std::nullopt) : nullptr;
}

Made xai(const Options& o, const InferenceServices& s) {
  auto r = record<InferenceProviderId::Xai, &Options::xai>(o, s);
  return r ? make_xai_provider(std::move(*r)) : nullptr;
}

using P = InferenceProviderId;

constexpr ProviderKind kProviders[] = {
    {P::Anthropic, anthropic},
    {P::AzureFoundry, azure_foundry},
    {P::Xai, xai},
    {P::Cerebras, chat_completions<P::Cerebras, &Options::cerebras>},
    {P::Crusoe, chat_completions<P::Crusoe, &Options::crusoe>},
    {P::Nebius, chat_completions<P::Nebius, &Options::nebius>},
    {P::Baseten, chat_completions<P::Baseten, &Options::baseten>},
};

}  // namespace

// The array has static storage, so the span never dangles.
std::span<const ProviderKind> provider_table() { return kProviders; }

}  // namespace norva::inference
