// The per-turn handle that the turn loop and every tool receive (`ChatContext`), and the host
// interface behind it (`ChatHost`) through which model calls reach the inference registry.
//
// The kit implements ChatHost over its services; `RegistryChatHost` is the part of it that serves
// model calls from an InferenceRegistry. Tests give a scripted host. A host must accept calls
// from several threads at once; each call blocks its thread and ends early (InferenceCancelled)
// once its stop token is requested.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "norva-inference/src/providers/provider.hpp"
#include "norva-inference/src/records.hpp"

namespace norva::inference {
class InferenceRegistry;
}  // namespace norva::inference

namespace norva::chat {

class ChatHost {
 public:
  virtual ~ChatHost() = default;

  // One model call, whole (the registry's `complete`).
  virtual inference::InferenceResponse infer(const inference::CompleteRequest& request,
                                             std::stop_token stop) = 0;
  // A streamed model call (the registry's `stream_with_deltas`): `on_delta` is called on the
  // calling thread with each piece of text and thinking, and with ThinkingRetry when the
  // thinking shown so far is void, before the call returns the whole reply.
  virtual inference::InferenceResponse infer_streaming(const inference::CompleteRequest& request,
                                                       const inference::DeltaSink& on_delta,
                                                       std::stop_token stop) = 0;
};

// Serves model calls from an inference registry, which must outlive it.
class RegistryChatHost : public ChatHost {
 public:
  explicit RegistryChatHost(const inference::InferenceRegistry& registry) : registry_(registry) {}
  inference::InferenceResponse infer(const inference::CompleteRequest& request,
                                     std::stop_token stop) override;
  inference::InferenceResponse infer_streaming(const inference::CompleteRequest& request,
                                               const inference::DeltaSink& on_delta,
                                               std::stop_token stop) override;

 private:
  const inference::InferenceRegistry& registry_;
};

struct ChatContext {
  std::shared_ptr<ChatHost> host;
  // The chat's notebook: the session of the turn, the cache key of its model calls and the key
  // of the repeated-call registries.
  std::string notebook_id;
  // The agent or profile that runs the turn; chooses the tools and fills the log labels.
  std::string agent_key;
  // The turn's number in the chat; absent for tool runs outside a turn.
  std::optional<uint64_t> turn;
  // The turn belongs to a typed chat (typed-chat-only tools are offered).
  bool typed_chat = false;
  // The user started the tool directly, not the model: the repeated-call check stands aside.
  bool direct_run = false;

  const std::string& session_id() const noexcept { return notebook_id; }

  inference::InferenceResponse infer(const inference::CompleteRequest& request,
                                     std::stop_token stop = {}) const {
    return host->infer(request, std::move(stop));
  }
  inference::InferenceResponse infer_streaming(const inference::CompleteRequest& request,
                                               const inference::DeltaSink& on_delta,
                                               std::stop_token stop = {}) const {
    return host->infer_streaming(request, on_delta, std::move(stop));
  }
};

// Adaptive thinking with "summarized" display for model ids that begin with "claude-opus-5",
// "claude-sonnet-5", "claude-haiku-5" or "claude-fable-5"; none for any other id.
std::optional<inference::InferenceThinkingConfig> thinking_for_model(std::string_view model);

}  // namespace norva::chat
