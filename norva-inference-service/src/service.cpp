#include "norva-inference-service/src/service.hpp"

#include <algorithm>
#include <atomic>

#include "norva-dispatch/src/runtime.hpp"
#include "norva-inference-service/src/kit_errors.hpp"
#include "norva-inference-service/src/services.hpp"
#include "norva-inference-service/src/settings.hpp"
#include "norva-json/src/text.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::inference_service {

using inference::InferenceError;
using inference::InferenceProviderId;

namespace {

// Runs `f`, turning an inference error into the kit's error.
template <class F>
auto kit_errors(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const InferenceError& e) {
    throw inference_error_to_sdk(e);
  }
}

// The read time-out set_kit_read_timeout gave the kit, if any.
struct ReadTimeoutSlot {
  std::atomic<int64_t> limit_ms{0};
};

}  // namespace

void set_kit_read_timeout(sdk::NorvaKit& kit, std::chrono::milliseconds limit) {
  kit.slot<ReadTimeoutSlot>().limit_ms.store(limit.count());
}

sdk::SdkError inference_error_to_sdk(const InferenceError& error) {
  if (const auto& ceiling = error.spend_ceiling()) {
    return notebook_token_ceiling(ceiling->scope_id, ceiling->dimension, ceiling->used_tokens,
                                  ceiling->ceiling_tokens);
  }
  return sdk::SdkError::wrap(sdk::SdkErrorKind::Inference, std::make_exception_ptr(error));
}

InferenceService::InferenceService(sdk::NorvaKit& kit, inference::InferenceServices services,
                                   RegistryBuildSettings settings)
    : kit_(&kit), services_(std::move(services)), settings_(std::move(settings)) {}

InferenceService InferenceService::for_kit(sdk::NorvaKit& kit) {
  std::shared_ptr<dispatch::Runtime> runtime = dispatch::current_runtime();
  inference::InferenceServices services =
      process_inference_services(kit.env(), runtime ? &runtime->stop_signal() : nullptr);
  if (const int64_t limit = kit.slot<ReadTimeoutSlot>().limit_ms.load(); limit > 0)
    services.read_timeout = std::chrono::milliseconds(limit);
  InferenceService service(kit, std::move(services));
  service.runtime_ = std::move(runtime);
  return service;
}

std::optional<std::string> InferenceService::provisioned_override(std::string_view key) {
  if (key == inference::kInferencePolicyKey) return std::nullopt;
  std::optional<std::string> secret = get_runtime_setting(*kit_, key, settings_);
  if (!secret || json::is_blank(*secret)) return std::nullopt;
  return secret;
}

std::optional<std::string> InferenceService::setting(std::string_view key) {
  if (key == inference::kInferencePolicyKey) return read_catalog_inference_policy(*kit_);
  runtime_state::RuntimeStateStore& store = kit_->runtime_state();
  std::optional<std::string> value = kit_errors([&] { return get_inference_setting(store, key); });
  if (auto provisioned = provisioned_override(key)) value = std::move(provisioned);
  return value;
}

std::vector<InferenceSetting> InferenceService::list_settings() {
  runtime_state::RuntimeStateStore& store = kit_->runtime_state();
  std::vector<InferenceSetting> settings =
      kit_errors([&] { return list_inference_settings(store); });
  std::erase_if(settings,
                [](const InferenceSetting& s) { return s.key == inference::kInferencePolicyKey; });
  if (auto policy = read_catalog_inference_policy(*kit_)) {
    settings.push_back(
        InferenceSetting{std::string(inference::kInferencePolicyKey), std::move(policy), ""});
  }
  if (const std::shared_ptr<const SecretMap> secrets = load_provisioned_secrets(*kit_, settings_)) {
    for (const auto& secret : *secrets) {
      const std::string& name = secret.first;
      if (!inference::is_inference_setting_key(name) || name == inference::kInferencePolicyKey)
        continue;
      auto row = std::find_if(settings.begin(), settings.end(),
                              [&](const InferenceSetting& s) { return s.key == name; });
      if (row != settings.end()) {
        row->value = secret.second;
      } else {
        settings.push_back(InferenceSetting{name, secret.second, ""});
      }
    }
  }
  return settings;
}

std::optional<std::string> InferenceService::provider_api_key(InferenceProviderId provider) {
  runtime_state::RuntimeStateStore& store = kit_->runtime_state();
  std::optional<std::string> key =
      kit_errors([&] { return read_provider_key_setting(store, provider); });
  if (const std::optional<std::string_view> setting = inference::provider_key_setting(provider)) {
    if (auto provisioned = provisioned_override(*setting)) key = std::move(provisioned);
  }
  return key;
}

InferenceRegistryConfig InferenceService::registry_config() {
  return build_inference_registry(*kit_, settings_);
}

inference::InferenceRegistry InferenceService::registry(
    std::shared_ptr<inference::InferenceObserver> observer) {
  InferenceRegistryConfig config = registry_config();
  config.observer = std::move(observer);
  return inference::new_inference_registry(std::move(config), services_);
}

inference::GeneratedImages InferenceService::request_image_generation(
    const inference::ImageGenerationRequest& request, const inference::ImageFetchRules& rules,
    std::stop_token stop) {
  const inference::InferenceRegistry images = registry();
  return inference::request_images(images, request, rules, std::move(stop));
}

inference::ProbeResult InferenceService::probe_anthropic(
    const inference::ProbeAnthropicParams& params) const {
  return inference::probe_anthropic_models(params, services_);
}

}  // namespace norva::inference_service
