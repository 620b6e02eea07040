// What every provider kind offers the registry: one completion, a stream read whole, and a
// stream whose text and thinking are handed over while they arrive.
//
// A provider is built once per registry from its settings and is then read-only: any number of
// calls may run on it at once, on any threads. Each call blocks its thread on the network; it
// ends early with InferenceCancelled when its stop token is triggered, and with
// CallDeadlineReached when its deadline (a point of the registry Env's monotonic clock) passes.
// Every other failure is an InferenceError.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>

#include "norva-inference/src/provider_id.hpp"

namespace norva::platform {
class StopSignal;
}  // namespace norva::platform

namespace norva::inference {

struct CompleteRequest;
struct InferenceResponse;
struct InferenceStreamResult;
struct OpenAiCompatibleProvider;

struct CallContext {
  std::stop_token stop;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The run time's stop signal, when the registry was given one.
  const platform::StopSignal* stop_signal = nullptr;
};

// Either a fragment of the reply as it streams in, or a signal that the thinking shown up to now
// no longer counts because the call is being retried.
struct ReplyDelta {
  enum class Kind : uint8_t { Text, Thinking, ThinkingRetry };
  Kind kind = Kind::Text;
  std::string_view text;  // empty for ThinkingRetry; valid during the call only
};
using DeltaSink = std::function<void(const ReplyDelta&)>;

class Provider {
 public:
  virtual ~Provider() = default;

  virtual InferenceProviderId id() const noexcept = 0;
  virtual InferenceResponse complete(const CompleteRequest& request,
                                     const CallContext& call) const = 0;
  virtual InferenceStreamResult stream(const CompleteRequest& request,
                                       const CallContext& call) const = 0;
  // Calls `on_delta` on the calling thread, in arrival order, before it returns.
  virtual InferenceResponse stream_with_deltas(const CompleteRequest& request,
                                               const DeltaSink& on_delta,
                                               const CallContext& call) const = 0;
  // The record whose address, key and client serve the OpenAI-style image endpoints
  // ("images/generations", "images/edits"), or null for a kind that does not make images.
  virtual const OpenAiCompatibleProvider* image_endpoint() const noexcept { return nullptr; }
};

}  // namespace norva::inference
