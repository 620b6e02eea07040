// The kit's registry configuration: which providers this workstation may call, with which keys
// and addresses, which one is active, and what the capability gate allows. Rebuilt for every
// model call from three places:
//
// - provider keys, for each provider: first what HQ provisioned for this workstation (sealed in
//   the runtime state under "provisioned_secrets_sealed", opened with the kit's Norva token),
//   then the runtime state's own inference setting, then the catalog's setting of the same name;
//   the first that is not blank wins, trimmed;
// - the policy: a built-in fallback layer with the catalog setting "inference_policy" over it;
// - per-provider defaults (the base URLs of the OpenAI-compatible providers, the settings here).
//
// Only the opened provisioned secrets are kept between calls, in the kit state, keyed by the
// sealed bytes they came from, so a blob that has not changed is opened just once. The kit's state
// lock covers only reading or swapping that cache; store reads and the opening happen outside it.
//
// Keys are only read here, never written, logged or put into an error text. Unusable sources
// (unreadable or unopenable provisioned secrets, a missing Norva token, an absent or failing
// catalog, a policy that is not a JSON object) are skipped, the first three with a warning.
//
// Threads: any. Errors: sdk::SdkError (below).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "norva-inference/src/policy.hpp"
#include "norva-inference/src/registry.hpp"

namespace norva::sdk {
class NorvaKit;
}
namespace norva::runtime_state {
class RuntimeStateStore;
}

namespace norva::inference_service {

// The configuration is the registry's options: a slot per configured provider, no observer (a
// caller that meters usage sets one), the merged policy's active provider and capability policy.
// The empty configuration (a kit without runtime state) has no slot, no policy and no default
// provider.
using InferenceRegistryConfig = inference::InferenceRegistryOptions;

using SecretMap = std::map<std::string, std::string, std::less<>>;

// Opens a sealed-v1 blob with the Norva token and the token id (norva-credentials by default).
using ProvisionedSecretsOpener = std::function<SecretMap(
    std::string_view token, std::string_view token_id, std::span<const uint8_t> blob)>;

inline constexpr std::string_view kProvisionedSecretsKey = "provisioned_secrets_sealed";

// The default base URLs of the OpenAI-compatible providers whose policy entry names none
// (cerebras has none: it needs one in the policy).
struct ProviderBaseUrls {
  std::string xai = "https://api.x.ai/v1";
  std::string crusoe = "https://managed-inference-api-proxy.crusoecloud.com/v1";
  std::string nebius = "https://api.studio.nebius.com/v1";
  std::string baseten = "https://inference.baseten.co/v1";
};

struct RegistryBuildSettings {
  ProviderBaseUrls base_urls;
  ProvisionedSecretsOpener open_secrets;  // null: credentials::open_sealed_v1_blob
};

// The keys found for anthropic, azure-foundry, cerebras, xai, crusoe, nebius and baseten, in
// that (provider) order; empty when none was found.
using ProviderKeys = std::array<std::string, 7>;

// Builds the configuration. Throws SdkError: WorkflowRun ("workflow run failed: {}" with the
// inference error "runtime-state settings failed: ...") when a runtime-state inference setting
// cannot be read; RuntimeState when the provisioned secrets cannot be read from the store;
// PoisonedLock.
InferenceRegistryConfig build_inference_registry(sdk::NorvaKit& kit,
                                                 const RegistryBuildSettings& settings = {});

// One provider's key by the order above; empty when none was found.
std::string read_provider_api_key(sdk::NorvaKit& kit, runtime_state::RuntimeStateStore& store,
                                  inference::InferenceProviderId provider,
                                  const RegistryBuildSettings& settings);

// One provisioned secret, as provisioned.
std::optional<std::string> get_runtime_setting(sdk::NorvaKit& kit, std::string_view name,
                                               const RegistryBuildSettings& settings);

// The provisioned secrets, from the cache when the stored blob is unchanged; none when there are
// none, or they cannot be used (a warning says why).
std::shared_ptr<const SecretMap> load_provisioned_secrets(sdk::NorvaKit& kit,
                                                          const RegistryBuildSettings& settings);

// The catalog setting "inference_policy"; none when the kit has no catalog, the row is absent or
// the read fails.
std::optional<std::string> read_catalog_inference_policy(sdk::NorvaKit& kit);

// The base URL of an OpenAI-compatible provider (the entry's baseURL, else its endpoint, trimmed;
// `default_url` when neither gives one) and whether the entry enables it (absent: enabled).
struct CompatibleBaseUrl {
  std::string url;
  bool enabled = true;
};
CompatibleBaseUrl openai_compatible_base_url(const inference::ResolvedInferencePolicy& merged,
                                             inference::InferenceProviderId provider,
                                             std::string_view default_url);

// The configuration from the merged policy and the keys.
InferenceRegistryConfig provider_defaults(const inference::ResolvedInferencePolicy& merged,
                                          const ProviderKeys& keys,
                                          const ProviderBaseUrls& base_urls = {});

}  // namespace norva::inference_service
