#include "norva-chat/src/context/chat_context.hpp"

#include <array>

#include "norva-inference/src/registry.hpp"

namespace norva::chat {

inference::InferenceResponse RegistryChatHost::infer(const inference::CompleteRequest& request,
                                                     std::stop_token stop) {
  return registry_.complete(request, std::move(stop));
}

inference::InferenceResponse RegistryChatHost::infer_streaming(
    const inference::CompleteRequest& request, const inference::DeltaSink& on_delta,
    std::stop_token stop) {
  return inference::stream_completion(registry_, request, on_delta, std::move(stop));
}

std::optional<inference::InferenceThinkingConfig> thinking_for_model(std::string_view model) {
  static constexpr std::array<std::string_view, 4> kPrefixes = {"claude-opus-5", "claude-sonnet-5",
                                                                "claude-haiku-5", "claude-fable-5"};
  for (std::string_view prefix : kPrefixes) {
    if (model.starts_with(prefix)) {
      return inference::ThinkingAdaptive{inference::ThinkingDisplay::Summarized};
    }
  }
  return std::nullopt;
}

}  // namespace norva::chat
