// The inference settings of a workspace and the institution's inference policy document.
//
// Settings: eight keys of the runtime state (one API key per provider, and the policy document
// as JSON text). The policy (ResolvedInferencePolicy): the active provider, the capability
// policy, per-provider settings and per-profile models, every member optional. It is read from
// any JSON value by a tolerant parser that never fails (members of the wrong kind and unknown
// names count as absent), merged layer over layer, and written with absent members left out.
//
// Everything here is a pure function of its inputs; any thread.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "norva-inference/src/records.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::inference {

// ---- setting keys ------------------------------------------------------------------------------

inline constexpr std::string_view kInferencePolicyKey = "inference_policy";

// The API-key setting of each provider, in provider order ("local" has none), then the policy.
inline constexpr std::string_view kInferenceSettingKeys[] = {
    "anthropic_api_key", "azure_foundry_api_key", "cerebras_api_key", "xai_api_key",
    "crusoe_api_key",    "nebius_api_key",        "baseten_api_key",  kInferencePolicyKey,
};

// Whether `key` is exactly one of the eight setting keys.
bool is_inference_setting_key(std::string_view key) noexcept;
// Whether `key` is exactly the API-key setting of a provider (the seven keys before the policy):
// a secret, which leaves the kit only towards that provider.
bool is_provider_key_setting(std::string_view key) noexcept;
// The API-key setting of `provider`; none for "local".
std::optional<std::string_view> provider_key_setting(InferenceProviderId provider) noexcept;

// ---- the policy document -----------------------------------------------------------------------

// One profile: provider name -> an object whose "model" names the profile's model there.
using InferenceProfile = std::map<std::string, json::Value>;

struct ResolvedInferencePolicy {
  std::optional<InferenceProviderId> active_provider;
  std::optional<InferenceCapabilityPolicy> policy;
  std::optional<std::map<InferenceProviderId, InferenceProviderConfig>> providers;
  std::optional<std::map<std::string, InferenceProfile>> profiles;
};

// Written "activeProvider", "policy", "providers" (in provider order), "profiles" (by name),
// each left out when absent: a policy with nothing set is {}.
const json::RecordDesc& record_desc(const ResolvedInferencePolicy*);

// The policy of a document: none unless `value` is an object; its member "inference" is read
// instead when that is an object. activeProvider must name a provider exactly; "policy" must be
// an object (it then counts even with no usable member), whose transport is one of its two texts
// and whose allowances are booleans; "providers" keeps the members that name a provider and hold
// an object (none left: absent); "profiles" keeps the members that hold an object (none left:
// absent). None when nothing was found.
std::optional<ResolvedInferencePolicy> parse_inference_settings(const json::Value& value);

// One member of "providers": none unless `key` names a provider and `value` is an object;
// "enabled" when a boolean, the five texts when texts (empty ones too).
std::optional<std::pair<InferenceProviderId, InferenceProviderConfig>> parse_provider_settings(
    std::string_view key, const json::Value& value);

// The built-in layer: active "anthropic"; transport "inline-only" and all four allowances true;
// providers "anthropic" {authMode "api-key", enabled as given} and "local" {engine "onnx",
// enabled}; no profiles.
ResolvedInferencePolicy fallback_inference_policy(bool anthropic_enabled);

// profiles[profile_id][provider name]["model"] trimmed, when that is a text that is not blank.
std::optional<std::string> resolve_profile_model(
    const std::optional<ResolvedInferencePolicy>& policy, InferenceProviderId provider,
    std::string_view profile_id);

// Folds the present entries in order, later ones winning: activeProvider when set; the policy
// block member by member; providers and profiles entry by entry (an entry replaces the earlier
// one whole). None when no entry is present.
std::optional<ResolvedInferencePolicy> merge_policies(
    std::span<const std::optional<ResolvedInferencePolicy>> layers);

}  // namespace norva::inference
