/*
 * Reads a JSON settings value into a ResolvedInferencePolicy whose unset members mean "not
 * stated", and folds several such policies into one. parse_inference_settings picks the object to
 * read and hands each provider entry to parse_provider_settings; small readers turn a missing or
 * wrongly typed member into an empty optional. merge_policies depends on that: only stated members
 * override, so a gap in a later layer leaves the earlier value standing. fallback_inference_policy
 * supplies a layer with defaults, and resolve_profile_model looks up one model in a policy. The
 * setting-key lookups rest on the key table having the same order as the provider enum.
 */
#include "norva-inference/src/policy.hpp"

#include <algorithm>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"

namespace norva::inference {

using json::Value;

namespace {

// The pointer leads into `object`, so it must not outlive it; null means the key is absent.
const Value* member(const Value::Object& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

// Only a JSON boolean counts: the text "true" gives none, just like a missing key.
std::optional<bool> boolean(const Value::Object& object, std::string_view key) {
  const Value* v = member(object, key);
  return v != nullptr ? v->as_bool() : std::nullopt;
}

// The kind is tested before as_string is dereferenced. An empty text is still a present text here,
// unlike in resolve_profile_model.
std::optional<std::string> text(const Value::Object& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return *v->as_string();
}

std::optional<DocumentTransport> transport(const Value::Object& object) {
  // An empty optional equals neither literal, so a missing transport falls through to none
  // together with unknown texts.
  const std::optional<std::string> t = text(object, "transport");
  if (t == "inline-only") return DocumentTransport::InlineOnly;
  if (t == "provider-files-allowed") return DocumentTransport::ProviderFilesAllowed;
  return std::nullopt;
}

InferenceCapabilityPolicy capability_policy(const Value::Object& object) {
  InferenceCapabilityPolicy p;
  p.transport = transport(object);
  p.allow_tools = boolean(object, "allowTools");
  p.allow_images = boolean(object, "allowImages");
  p.allow_pdf = boolean(object, "allowPdf");
  p.allow_local = boolean(object, "allowLocal");
  return p;
}

// Replaces entries whole, without merging their fields: if the earlier "anthropic" entry has only
// `enabled` and the later one only `endpoint`, the result has only `endpoint`. `into` is created
// only when `from` is present, so a map that no layer states stays absent.
template <class Map>
void overlay(std::optional<Map>& into, const std::optional<Map>& from) {
  if (!from) return;
  if (!into) into.emplace();
  for (const auto& [key, entry] : *from) into->insert_or_assign(key, entry);
}

// Presence decides, not truth: a later `false` overrides an earlier `true`, while an unset member
// changes nothing.
template <class T>
void overlay_member(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}

}  // namespace

bool is_inference_setting_key(std::string_view key) noexcept {
  return std::find(std::begin(kInferenceSettingKeys), std::end(kInferenceSettingKeys), key) !=
         std::end(kInferenceSettingKeys);
}

bool is_provider_key_setting(std::string_view key) noexcept {
  return key != kInferencePolicyKey && is_inference_setting_key(key);
}

std::optional<std::string_view> provider_key_setting(InferenceProviderId provider) noexcept {
  if (provider == InferenceProviderId::Local) return std::nullopt;
  // The enum value is the index into the key table, so the two orders must stay in step. Local has
  // value 7, the index of "inference_policy"; without the early return above, that key would be
  // handed out as an API-key setting.
  return kInferenceSettingKeys[static_cast<size_t>(provider)];
}

// The pointer argument only selects the overload and is not read. The table is built once, on the
// first call, and shared afterwards.
const json::RecordDesc& record_desc(const ResolvedInferencePolicy*) {
  using P = ResolvedInferencePolicy;
  static const NoDestructor<json::RecordDesc> d(json::record<P>(
      "ResolvedInferencePolicy",
      {
          json::field<&P::active_provider>("activeProvider", json::optional_omitted),
          json::field<&P::policy>("policy", json::optional_omitted),
          json::field<&P::providers>("providers", json::optional_omitted),
          json::field<&P::profiles>("profiles", json::optional_omitted),
      }));
  return *d;
}

// A wrongly typed field is left unset without rejecting the entry. Even an empty object under a
// known provider name gives an entry, which then replaces an earlier layer's entry in
// merge_policies.
std::optional<std::pair<InferenceProviderId, InferenceProviderConfig>> parse_provider_settings(
    std::string_view key, const Value& value) {
  const std::optional<InferenceProviderId> provider = provider_from_name(key);
  const Value::Object* object = value.as_object();
  if (!provider || object == nullptr) return std::nullopt;
  InferenceProviderConfig config;
  config.enabled = boolean(*object, "enabled");
  config.auth_mode = text(*object, "authMode");
  config.endpoint = text(*object, "endpoint");
  config.base_url = text(*object, "baseURL");
  config.api_version = text(*object, "apiVersion");
  config.engine = text(*object, "engine");
  return std::make_pair(*provider, std::move(config));
}

std::optional<ResolvedInferencePolicy> parse_inference_settings(const Value& value) {
  const Value::Object* top = value.as_object();
  if (top == nullptr) return std::nullopt;
  const Value* inner = member(*top, "inference");
  // Both branches name existing objects, so `doc` is a reference into `value` and nothing is
  // copied. An "inference" member of another kind is ignored and the top object itself is read.
  const Value::Object& doc = inner != nullptr && inner->is_object() ? *inner->as_object() : *top;

  ResolvedInferencePolicy policy;
  if (const std::optional<std::string> active = text(doc, "activeProvider")) {
    // An unknown name leaves the member unset, so a merge keeps the provider of an earlier layer.
    policy.active_provider = provider_from_name(*active);
  }
  if (const Value* p = member(doc, "policy"); p != nullptr && p->is_object()) {
    policy.policy = capability_policy(*p->as_object());
  }
  if (const Value* p = member(doc, "providers"); p != nullptr && p->is_object()) {
    std::map<InferenceProviderId, InferenceProviderConfig> providers;
    for (const auto& [key, entry] : *p->as_object()) {
      if (auto parsed = parse_provider_settings(key, entry))
        providers.insert_or_assign(parsed->first, std::move(parsed->second));
    }
    // An empty map is not stored, because a present one would count as a finding in the last
    // check.
    if (!providers.empty()) policy.providers = std::move(providers);
  }
  if (const Value* p = member(doc, "profiles"); p != nullptr && p->is_object()) {
    std::map<std::string, InferenceProfile> profiles;
    for (const auto& [id, entry] : *p->as_object()) {
      const Value::Object* profile = entry.as_object();
      if (profile == nullptr) continue;
      // The entry is created before its members are read, so a profile given as {} is kept, with
      // no models.
      InferenceProfile& out = profiles[std::string(id)];
      // Values are copied unchecked; resolve_profile_model tests their kinds when a model is asked
      // for.
      for (const auto& [key, value] : *profile) out.emplace(key, value);
    }
    if (!profiles.empty()) policy.profiles = std::move(profiles);
  }
  if (!policy.active_provider && !policy.policy && !policy.providers && !policy.profiles)
    return std::nullopt;
  return policy;
}

ResolvedInferencePolicy fallback_inference_policy(bool anthropic_enabled) {
  ResolvedInferencePolicy policy;
  policy.active_provider = InferenceProviderId::Anthropic;
  policy.policy = InferenceCapabilityPolicy{DocumentTransport::InlineOnly, true, true, true, true};
  InferenceProviderConfig anthropic;
  anthropic.auth_mode = "api-key";
  anthropic.enabled = anthropic_enabled;
  InferenceProviderConfig local;
  local.engine = "onnx";
  local.enabled = true;
  policy.providers = {{InferenceProviderId::Anthropic, std::move(anthropic)},
                      {InferenceProviderId::Local, std::move(local)}};
  return policy;
}

std::optional<std::string> resolve_profile_model(
    const std::optional<ResolvedInferencePolicy>& policy, InferenceProviderId provider,
    std::string_view profile_id) {
  if (!policy || !policy->profiles) return std::nullopt;
  // The map's default ordering compares std::string only, hence the temporary made from the view.
  auto profile = policy->profiles->find(std::string(profile_id));
  if (profile == policy->profiles->end()) return std::nullopt;
  auto entry = profile->second.find(std::string(provider_name(provider)));
  if (entry == profile->second.end() || !entry->second.is_object()) return std::nullopt;
  const std::optional<std::string> model = text(*entry->second.as_object(), "model");
  if (!model) return std::nullopt;
  // `trimmed` is a view into `model`, so the result is copied out before `model` goes: " m1 "
  // gives "m1".
  const std::string_view trimmed = json::trim_unicode(*model);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<ResolvedInferencePolicy> merge_policies(
    std::span<const std::optional<ResolvedInferencePolicy>> layers) {
  std::optional<ResolvedInferencePolicy> result;
  for (const std::optional<ResolvedInferencePolicy>& layer : layers) {
    if (!layer) continue;
    // Created at the first present layer, so a present layer with nothing set still gives a
    // present, empty policy.
    if (!result) result.emplace();
    overlay_member(result->active_provider, layer->active_provider);
    // The capability block is merged field by field, unlike the maps below: with all allowances
    // true earlier and only allow_tools=false later, just tools are turned off.
    if (layer->policy) {
      if (!result->policy) result->policy.emplace();
      InferenceCapabilityPolicy& into = *result->policy;
      overlay_member(into.transport, layer->policy->transport);
      overlay_member(into.allow_tools, layer->policy->allow_tools);
      overlay_member(into.allow_images, layer->policy->allow_images);
      overlay_member(into.allow_pdf, layer->policy->allow_pdf);
      overlay_member(into.allow_local, layer->policy->allow_local);
    }
    overlay(result->providers, layer->providers);
    overlay(result->profiles, layer->profiles);
  }
  return result;
}

}  // namespace norva::inference
