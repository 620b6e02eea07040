// The kit's inference facade: the inference settings as the desktop application reads them
// (stored, with HQ's provisioned secrets over them), the registry of a model call, image
// generation, and the Anthropic probe.
//
// The desktop application itself is the caller of setting() and provider_api_key(), which answer
// keys; nothing here writes a key or puts one into a log line or an error text.
//
// Ownership: a service borrows the kit for its own lifetime and keeps no state of its own; build
// one per call (for_kit). Threads: any; the kit's state lock is taken only around reads of its
// secrets cache, never across store reads, the opening of sealed secrets or the network.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-inference-service/src/records.hpp"
#include "norva-inference-service/src/registry_config.hpp"
#include "norva-inference/src/images.hpp"
#include "norva-inference/src/probe.hpp"
#include "norva-inference/src/registry.hpp"

namespace norva::sdk {
class NorvaKit;
class SdkError;
}  // namespace norva::sdk
namespace norva::dispatch {
class Runtime;
}

namespace norva::inference_service {

// The kit error of an inference error: Inference around it, except a token ceiling, which is
// NotebookTokenCeiling with its scope, dimension and counts.
sdk::SdkError inference_error_to_sdk(const inference::InferenceError& error);

// The providers' read time-out of the kit's model calls (for_kit), in place of 600 s: how long a
// reply may give no data, or a streamed reply no content. For tests that exercise the limit; no
// setting or method reaches it.
void set_kit_read_timeout(sdk::NorvaKit& kit, std::chrono::milliseconds limit);

class InferenceService {
 public:
  // `services`: what registries and the probe run on (their pointers must outlive the service).
  InferenceService(sdk::NorvaKit& kit, inference::InferenceServices services,
                   RegistryBuildSettings settings = {});
  // The process's services, with the stop signal of the addon's run time when one runs.
  static InferenceService for_kit(sdk::NorvaKit& kit);

  // One of the eight settings. "inference_policy" is the catalog's document; another key is the
  // runtime state's value, replaced by a provisioned secret of that name that is not blank.
  // Throws SdkError: RuntimeStateDisabled, Inference (an unsupported key, a store failure),
  // RuntimeState, PoisonedLock.
  std::optional<std::string> setting(std::string_view key);
  // The runtime state's rows of the eight keys but "inference_policy"; then the catalog's policy
  // (updatedAt ""); then each provisioned secret named by a key: over the row of that key (its
  // updatedAt kept), or appended (updatedAt ""). Throws as setting().
  std::vector<InferenceSetting> list_settings();
  // The runtime state's key of the provider, replaced by a provisioned one that is not blank;
  // none for "local". The catalog is not consulted. Throws as setting().
  std::optional<std::string> provider_api_key(inference::InferenceProviderId provider);

  // The configuration of a model call (registry_config.hpp) and the registry made from it, with
  // `observer` (none: calls are neither refused nor metered).
  InferenceRegistryConfig registry_config();
  inference::InferenceRegistry registry(
      std::shared_ptr<inference::InferenceObserver> observer = nullptr);

  // Images through the registry's provider. Throws the kit's SdkError of the registry build, or
  // the call's InferenceError / InferenceCancelled (images.hpp).
  inference::GeneratedImages request_image_generation(
      const inference::ImageGenerationRequest& request,
      const inference::ImageFetchRules& rules = {}, std::stop_token stop = {});

  // The probe, with the services' User-Agent and default Anthropic address. Never fails.
  inference::ProbeResult probe_anthropic(const inference::ProbeAnthropicParams& params) const;

 private:
  std::optional<std::string> provisioned_override(std::string_view key);

  sdk::NorvaKit* kit_;
  std::shared_ptr<dispatch::Runtime> runtime_;  // keeps the run time's stop signal alive
  inference::InferenceServices services_;
  RegistryBuildSettings settings_;
};

}  // namespace norva::inference_service
