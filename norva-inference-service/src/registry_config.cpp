#include "norva-inference-service/src/registry_config.hpp"

#include "norva-inference-service/src/norva_token.hpp"

#include "norva-catalog/src/catalog.hpp"
#include "norva-credentials/src/sealed.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/error.hpp"
#include "norva-crypto/src/secret.hpp"
#include "norva-inference-service/src/records.hpp"
#include "norva-inference-service/src/services.hpp"
#include "norva-inference-service/src/settings.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-sdk/src/state_lock.hpp"

namespace norva::inference_service {

using inference::InferenceProviderConfig;
using inference::InferenceProviderId;
using inference::ResolvedInferencePolicy;

namespace {

// The map shared with the cache; its values are wiped when the last holder lets go.
std::shared_ptr<const SecretMap> wiping_secrets(SecretMap secrets) {
  return std::shared_ptr<const SecretMap>(new SecretMap(std::move(secrets)),
                                          [](const SecretMap* map) {
                                            auto* owned = const_cast<SecretMap*>(map);
                                            for (auto& entry : *owned) crypto::wipe(entry.second);
                                            delete owned;
                                          });
}

void clear_cache(sdk::NorvaKit& kit) {
  sdk::ProvisionedSecretsCache dropped;
  {
    const sdk::StateGuard guard(kit.state.lock);
    std::swap(dropped, kit.state.provisioned_secrets);
  }
}

// The text trimmed, when it is present and not blank.
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = json::trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string trimmed(const std::optional<std::string>& text) {
  return text ? std::string(json::trim_unicode(*text)) : std::string();
}

const InferenceProviderConfig* entry_of(const ResolvedInferencePolicy& policy,
                                        InferenceProviderId provider) {
  if (!policy.providers) return nullptr;
  auto it = policy.providers->find(provider);
  return it == policy.providers->end() ? nullptr : &it->second;
}

// The entry's `first` text, else its `second` (each as given), else none.
std::optional<std::string> first_of(const InferenceProviderConfig* entry,
                                    std::optional<std::string> InferenceProviderConfig::*first,
                                    std::optional<std::string> InferenceProviderConfig::*second) {
  if (entry == nullptr) return std::nullopt;
  if (entry->*first) return entry->*first;
  return entry->*second;
}

const std::string& key_of(const ProviderKeys& keys, InferenceProviderId provider) {
  return keys[static_cast<size_t>(provider)];
}

std::optional<inference::OpenAiCompatibleSettings> compatible_slot(
    const ResolvedInferencePolicy& merged, const ProviderKeys& keys, InferenceProviderId provider,
    std::string_view default_url) {
  CompatibleBaseUrl base = openai_compatible_base_url(merged, provider, default_url);
  const std::string& key = key_of(keys, provider);
  if (!base.enabled || key.empty()) return std::nullopt;
  return inference::OpenAiCompatibleSettings{key, std::move(base.url),
                                             inference::AuthMode::Authorization};
}

}  // namespace

std::shared_ptr<const SecretMap> load_provisioned_secrets(sdk::NorvaKit& kit,
                                                          const RegistryBuildSettings& settings) {
  runtime_state::RuntimeStateStore* store = kit.stores().runtime_state.get();
  if (store == nullptr) {
    clear_cache(kit);
    return nullptr;
  }
  std::optional<std::string> stored;
  try {
    stored = store->get_runtime_state_value(kProvisionedSecretsKey);
  } catch (const runtime_state::RuntimeStateError&) {
    throw sdk::SdkError::wrap(sdk::SdkErrorKind::RuntimeState, std::current_exception());
  }
  if (!stored) {
    clear_cache(kit);
    return nullptr;
  }

  ProvisionedSecretsRecord record;
  std::vector<uint8_t> blob;
  try {
    record = json::parse_params<ProvisionedSecretsRecord>(*stored);
    if (record.format == 1) blob = crypto::base64_decode(record.blob);
  } catch (const json::Error&) {
    record.format = 0;
  } catch (const crypto::Base64Error&) {
    record.format = 0;
  }
  if (record.format != 1) {
    sdk::log_warn(kInferenceLogTarget,
                  "stored provisioning secrets are unreadable; ignoring them until the next sync");
    return nullptr;
  }

  {
    const sdk::StateGuard guard(kit.state.lock);
    if (kit.state.provisioned_secrets.secrets && kit.state.provisioned_secrets.blob == blob) {
      return kit.state.provisioned_secrets.secrets;
    }
  }

  const std::optional<std::string> token = kit_norva_token(kit);
  if (!token) {
    sdk::log_warn(
        kInferenceLogTarget,
        "provisioning secrets are stored sealed but this kit has no Norva token to open them");
    return nullptr;
  }
  std::shared_ptr<const SecretMap> secrets;
  try {
    secrets = wiping_secrets(settings.open_secrets
                                 ? settings.open_secrets(*token, record.token_id, blob)
                                 : credentials::open_sealed_v1_blob(*token, record.token_id, blob));
  } catch (const std::exception&) {
    sdk::log_warn(kInferenceLogTarget,
                  "stored provisioning secrets do not open with this kit's Norva token");
    return nullptr;
  }
  sdk::ProvisionedSecretsCache replaced{std::move(blob), secrets};
  {
    const sdk::StateGuard guard(kit.state.lock);
    std::swap(replaced, kit.state.provisioned_secrets);
  }
  return secrets;
}

std::optional<std::string> get_runtime_setting(sdk::NorvaKit& kit, std::string_view name,
                                               const RegistryBuildSettings& settings) {
  const std::shared_ptr<const SecretMap> secrets = load_provisioned_secrets(kit, settings);
  if (!secrets) return std::nullopt;
  auto it = secrets->find(name);
  if (it == secrets->end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> read_catalog_inference_policy(sdk::NorvaKit& kit) {
  catalog::CatalogStore* hq = kit.stores().catalog.get();
  if (hq == nullptr) return std::nullopt;
  try {
    return catalog::CatalogService(hq, nullptr).catalog_setting(inference::kInferencePolicyKey);
  } catch (const std::exception& e) {
    // An unreadable catalog leaves the policy to the fallback layer.
    sdk::log_debug(kInferenceLogTarget, "the catalog's inference policy could not be read: {}",
                   exception_text(e));
    return std::nullopt;
  }
}

namespace {

// A provider's key by the order of the header, the provisioned secrets already loaded.
std::string provider_api_key(sdk::NorvaKit& kit, runtime_state::RuntimeStateStore& store,
                             InferenceProviderId provider, const SecretMap* provisioned) {
  const std::string_view setting = inference::provider_key_setting(provider).value_or("");
  if (setting.empty()) return {};
  if (provisioned != nullptr) {
    auto it = provisioned->find(setting);
    if (it != provisioned->end()) {
      if (auto key = non_blank(it->second)) return std::move(*key);
    }
  }

  std::optional<std::string> stored;
  try {
    stored = read_provider_key_setting(store, provider);
  } catch (const inference::InferenceError& e) {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun, exception_text(e));
  }
  if (auto key = non_blank(stored)) return std::move(*key);

  if (catalog::CatalogStore* hq = kit.stores().catalog.get()) {
    try {
      if (auto key = catalog::CatalogService(hq, nullptr).catalog_setting(setting))
        return trimmed(key);
    } catch (const std::exception& e) {
      sdk::log_debug(kInferenceLogTarget, "the catalog's {} setting could not be read: {}", setting,
                     exception_text(e));
    }
  }
  return {};
}

}  // namespace

std::string read_provider_api_key(sdk::NorvaKit& kit, runtime_state::RuntimeStateStore& store,
                                  InferenceProviderId provider,
                                  const RegistryBuildSettings& settings) {
  const std::shared_ptr<const SecretMap> provisioned = load_provisioned_secrets(kit, settings);
  return provider_api_key(kit, store, provider, provisioned.get());
}

CompatibleBaseUrl openai_compatible_base_url(const ResolvedInferencePolicy& merged,
                                             InferenceProviderId provider,
                                             std::string_view default_url) {
  const InferenceProviderConfig* entry = entry_of(merged, provider);
  CompatibleBaseUrl out;
  out.url = trimmed(
      first_of(entry, &InferenceProviderConfig::base_url, &InferenceProviderConfig::endpoint));
  if (out.url.empty()) out.url = std::string(default_url);
  out.enabled = entry == nullptr || entry->enabled.value_or(true);
  return out;
}

InferenceRegistryConfig provider_defaults(const ResolvedInferencePolicy& merged,
                                          const ProviderKeys& keys,
                                          const ProviderBaseUrls& base_urls) {
  using P = InferenceProviderId;
  using C = InferenceProviderConfig;
  InferenceRegistryConfig config;

  if (const std::string& key = key_of(keys, P::Anthropic); !key.empty()) {
    config.anthropic = inference::AnthropicSettings{
        key, first_of(entry_of(merged, P::Anthropic), &C::base_url, &C::endpoint), std::nullopt};
  }

  const C* azure = entry_of(merged, P::AzureFoundry);
  std::string endpoint = trimmed(first_of(azure, &C::endpoint, &C::base_url));
  std::string api_version = azure != nullptr ? trimmed(azure->api_version) : std::string();
  if (const std::string& key = key_of(keys, P::AzureFoundry);
      !key.empty() && !endpoint.empty() && !api_version.empty()) {
    const bool entra = azure->auth_mode == "entra";
    config.azure_foundry = inference::AzureFoundrySettings{
        key, std::move(endpoint), std::move(api_version),
        entra ? inference::AuthMode::Authorization : inference::AuthMode::ApiKey};
  }

  std::string cerebras_url =
      trimmed(first_of(entry_of(merged, P::Cerebras), &C::base_url, &C::endpoint));
  if (const std::string& key = key_of(keys, P::Cerebras); !key.empty() && !cerebras_url.empty()) {
    config.cerebras = inference::OpenAiCompatibleSettings{key, std::move(cerebras_url),
                                                          inference::AuthMode::Authorization};
  }

  config.xai = compatible_slot(merged, keys, P::Xai, base_urls.xai);
  config.crusoe = compatible_slot(merged, keys, P::Crusoe, base_urls.crusoe);
  config.nebius = compatible_slot(merged, keys, P::Nebius, base_urls.nebius);
  config.baseten = compatible_slot(merged, keys, P::Baseten, base_urls.baseten);

  config.default_provider = merged.active_provider.value_or(P::Anthropic);
  config.policy = inference::InferenceProviderPolicy{merged.active_provider, merged.policy};
  return config;
}

InferenceRegistryConfig build_inference_registry(sdk::NorvaKit& kit,
                                                 const RegistryBuildSettings& settings) {
  runtime_state::RuntimeStateStore* store = kit.stores().runtime_state.get();
  if (store == nullptr) return {};

  // The provisioned secrets are loaded once for all seven keys.
  const std::shared_ptr<const SecretMap> provisioned = load_provisioned_secrets(kit, settings);
  ProviderKeys keys;
  for (size_t i = 0; i < keys.size(); ++i) {
    keys[i] = provider_api_key(kit, *store, static_cast<InferenceProviderId>(i), provisioned.get());
  }

  std::optional<ResolvedInferencePolicy> institution;
  if (const std::optional<std::string> text = read_catalog_inference_policy(kit)) {
    try {
      institution = inference::parse_inference_settings(json::parse(*text, json::Input::Bytes));
    } catch (const json::Error&) {
      // Not JSON: as if there were no institution policy.
    }
  }
  const std::optional<ResolvedInferencePolicy> layers[] = {
      inference::fallback_inference_policy(!key_of(keys, InferenceProviderId::Anthropic).empty()),
      std::move(institution)};
  return provider_defaults(*inference::merge_policies(layers), keys, settings.base_urls);
}

}  // namespace norva::inference_service
