// The host's model calls, charged to the host object's usage meter.
//
// Every call builds its own registry from the kit's current settings, with the host's meter as
// its observer, so a key or setting changed since the previous call applies at once. The kit's
// state lock is used only while building, for reading or swapping the provisioned-secret cache;
// the call itself, with its network waits and retries, runs without it.
#include <fmt/format.h>

#include "norva-chat-host/src/kit_chat_host.hpp"
#include "norva-inference-service/src/service.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-inference/src/images.hpp"
#include "norva-inference/src/registry.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::chat_host {

namespace {

// The kit's inference facade (which keeps the run time's stop signal alive) and the registry of
// one call.
struct CallRegistry {
  inference_service::InferenceService service;
  inference::InferenceRegistry registry;
};

// Builds the registry of one call; a failure of the build is the host error with the kit
// error's text. With `poisoned_as_debug`, a poisoned state lock is named by the kit error's
// diagnostic form ("PoisonedLock(...)"), which the whole-answer call reports.
CallRegistry call_registry(sdk::NorvaKit& kit, const std::shared_ptr<inference::UsageMeter>& meter,
                           bool poisoned_as_debug = false) {
  inference_service::InferenceService service = inference_service::InferenceService::for_kit(kit);
  try {
    inference::InferenceRegistry registry = service.registry(meter);
    return CallRegistry{std::move(service), std::move(registry)};
  } catch (const sdk::SdkError& e) {
    const bool debug = poisoned_as_debug && e.kind() == sdk::SdkErrorKind::PoisonedLock;
    throw chat::HostError(debug ? sdk::debug_sdk_error(e) : std::string(e.what()),
                          chat::HostErrorKind::Failed, std::current_exception());
  }
}

}  // namespace

inference::InferenceResponse KitChatHost::host_infer(const inference::CompleteRequest& request,
                                                     std::stop_token stop) {
  const CallRegistry call = call_registry(*kit_, meter_, true);
  return inference::complete_gated_with_retry(call.registry, request, std::move(stop));
}

inference::InferenceResponse KitChatHost::host_infer_streaming(
    const inference::CompleteRequest& request, const inference::DeltaSink& on_delta,
    std::stop_token stop) {
  const CallRegistry call = call_registry(*kit_, meter_);
  return inference::stream_completion(call.registry, request, on_delta, std::move(stop));
}

inference::GeneratedImages KitChatHost::host_generate_image(
    inference::ImageGenerationRequest request, std::stop_token stop) {
  const CallRegistry call = call_registry(*kit_, meter_);
  try {
    return inference::request_images(call.registry, request, {}, std::move(stop));
  } catch (const inference::InferenceError& e) {
    throw chat::HostError(e.what(), chat::HostErrorKind::Failed, std::current_exception());
  }
}

}  // namespace norva::chat_host
