// The inference registry knows the configured providers, which is the default, the
// institution's provider policy and, optionally, an observer; it offers three ways to send a
// request.
//
// Every send is admitted by the observer (which may refuse it with SpendCeiling), finds its
// provider (the request's, else the default; one without an entry is ProviderNotConfigured),
// passes the capability gate (a refusal is GateRejected), and then makes up to four attempts:
// a transient error (Transport, or HTTP 408, 429, 500, 502, 503, 504, 529) is retried, first
// after 1-2 s, then 2-4 s, then 4-8 s. `complete` may spend 900 s in total, attempts and pauses
// counted together; streams get no such limit. `stream_with_deltas` also tries again a stream that
// broke off before any output, but never once text has reached the caller, and tells the caller
// with a ThinkingRetry delta when thinking it showed is void. Each finished call (success or
// final failure) is reported to the observer; refusals before the first attempt and cancelled
// calls are not.
//
// A registry is read-only once built and may be shared by any number of threads; each send blocks
// its calling thread. A triggered stop token, or the run time's stop signal, ends a send with
// InferenceCancelled, also while it sleeps before a retry. Errors: InferenceError,
// InferenceCancelled.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "norva-inference/src/error.hpp"
#include "norva-inference/src/gate.hpp"
#include "norva-inference/src/providers/provider.hpp"
#include "norva-inference/src/records.hpp"

namespace norva::platform {
class Env;
class Environment;
class StopSignal;
}  // namespace norva::platform

namespace norva::inference {

class InferenceLog;

// What the registry hands its observer after each finished call.
struct InferenceCallRecord {
  std::string model;  // the response's on success, the request's on failure
  std::optional<std::string> log_label;
  std::optional<std::string> stop_reason;  // success only
  std::optional<std::string> error;        // the error's display text, failure only
  InferenceUsage usage;                    // all 0 on failure
  uint64_t images = 0;                     // generated images (image generation only)
  uint64_t elapsed_ms = 0;                 // saturating at the largest signed 64-bit value
  InferenceProviderId provider = InferenceProviderId::Anthropic;
};

// Meters usage and enforces spend ceilings; must accept calls from several threads at once.
class InferenceObserver {
 public:
  virtual ~InferenceObserver() = default;
  virtual std::string debug_text() const = 0;
  virtual void after_call(const InferenceCallRecord& record) = 0;
  // None when the call may go ahead; a refusal otherwise.
  virtual std::optional<SpendCeilingExceeded> before_call() = 0;
};

// The observer a host object charges its model calls to: the token usage of one source (a
// notebook, a run) that may refuse a call once the source reached its ceiling.
class UsageMeter : public InferenceObserver {};

struct AnthropicSettings {
  std::string api_key;
  std::optional<std::string> base_url;  // none: the default base URL (InferenceServices)
  std::optional<std::string> version;   // none: "2023-06-01"
};
struct AzureFoundrySettings {
  std::string api_key;
  std::string base_url;
  std::string api_version;
  AuthMode auth_mode = AuthMode::ApiKey;
};
struct OpenAiCompatibleSettings {
  std::string api_key;
  std::string base_url;
  AuthMode auth_mode = AuthMode::Authorization;
};

struct InferenceRegistryOptions {
  std::optional<AnthropicSettings> anthropic;
  std::optional<AzureFoundrySettings> azure_foundry;
  std::optional<OpenAiCompatibleSettings> xai;
  std::optional<OpenAiCompatibleSettings> cerebras;
  std::optional<OpenAiCompatibleSettings> crusoe;
  std::optional<OpenAiCompatibleSettings> nebius;
  std::optional<OpenAiCompatibleSettings> baseten;
  std::shared_ptr<InferenceObserver> observer;
  std::optional<InferenceProviderPolicy> policy;
  std::optional<InferenceProviderId> default_provider;
};

// What the registry and its providers run on. The pointers must outlive the registry; `env` is
// required (the kit's, or the process's where a program or the addon starts).
struct InferenceServices {
  // The process-wide User-Agent text every HTTP client sends.
  std::string user_agent = "norva-agent";
  const platform::Environment* environment = nullptr;  // null: the process environment
  platform::Env* env = nullptr;                        // required: refused when null
  // Where warnings go; the kit passes one that forwards to its logging facade. Null: dropped.
  std::shared_ptr<InferenceLog> log;
  // The providers' read time-out: the longest wait for a reply or its next piece.
  std::chrono::milliseconds read_timeout = std::chrono::seconds(600);
  // The run time's stop signal: when requested, sends end as if cancelled. Null: none.
  const platform::StopSignal* stop_signal = nullptr;
  // The Anthropic base URL used when the settings give none (its path is "/v1").
  std::string anthropic_base_url = "https://api.anthropic.com/v1";
};

class InferenceRegistry {
 public:
  InferenceRegistry(std::map<InferenceProviderId, std::shared_ptr<const Provider>> providers,
                    InferenceProviderId default_provider,
                    std::optional<InferenceProviderPolicy> policy,
                    std::shared_ptr<InferenceObserver> observer, InferenceServices services);

  InferenceProviderId default_provider() const noexcept { return default_provider_; }
  const std::optional<InferenceProviderPolicy>& policy() const noexcept { return policy_; }
  const std::shared_ptr<InferenceObserver>& observer() const noexcept { return observer_; }
  bool has_provider(InferenceProviderId id) const noexcept { return providers_.count(id) > 0; }
  const InferenceServices& services() const noexcept { return services_; }
  // The capability policy the gate applies (the policy's `policy` member).
  std::optional<InferenceCapabilityPolicy> capability_policy() const;

  // The entry of `provider`, or of the default provider when none is given.
  // Throws ProviderNotConfigured naming the resolved provider.
  const Provider& find_provider_entry(std::optional<InferenceProviderId> provider) const;

  InferenceResponse complete(const CompleteRequest& request, std::stop_token stop = {}) const;
  InferenceStreamResult stream(const CompleteRequest& request, std::stop_token stop = {}) const;
  InferenceResponse stream_with_deltas(const CompleteRequest& request, const DeltaSink& on_delta,
                                       std::stop_token stop = {}) const;

 private:
  struct Admitted;
  Admitted admit(const CompleteRequest& request, bool warn_stripped) const;
  void report(const Admitted& call, const InferenceResponse* response,
              const InferenceError* error) const;
  [[noreturn]] void throw_stalled(const Admitted& call, const StreamStalled& stalled) const;
  void wait_before_retry(const Admitted& call, uint32_t attempt, const InferenceError& error,
                         std::string_view what, const CallContext& context) const;

  std::map<InferenceProviderId, std::shared_ptr<const Provider>> providers_;
  InferenceProviderId default_provider_;
  std::optional<InferenceProviderPolicy> policy_;
  std::shared_ptr<InferenceObserver> observer_;
  InferenceServices services_;
};

// The provider a request that names none goes to: the policy's active provider, else the
// options' default, else "anthropic".
InferenceProviderId default_provider_of(const InferenceRegistryOptions& options) noexcept;

// Builds the registry: one entry per provider whose options are present and complete (the
// provider table decides), the default provider (the policy's active provider, else the options'
// default, else "anthropic"), the observer and the policy as given. Throws std::invalid_argument
// for services without an Env, and fails in no other way.
InferenceRegistry new_inference_registry(InferenceRegistryOptions options,
                                         InferenceServices services);

// The Env of `services`; throws std::invalid_argument when they name none.
platform::Env& services_env(const InferenceServices& services);

// The registry options of a caller's options record: a provider whose `enabled` is false is left
// out; an absent `apiKeyHeader` is "api-key" for azure-foundry and "authorization" for the
// other OpenAI-compatible providers; the default provider and the policy are kept; no observer.
InferenceRegistryOptions take_inference_options(InferenceRegistryOptionsJson options);

// The one-shot completion of the background features (carry notes, folder classification, page
// reading): `complete` of the registry, with its gate, 900 s budget and retries.
inline InferenceResponse complete_gated_with_retry(const InferenceRegistry& registry,
                                                   const CompleteRequest& request,
                                                   std::stop_token stop = {}) {
  return registry.complete(request, std::move(stop));
}

// The streamed completion the chat engine asks for: stream_with_deltas of the registry.
inline InferenceResponse stream_completion(const InferenceRegistry& registry,
                                           const CompleteRequest& request,
                                           const DeltaSink& on_delta, std::stop_token stop = {}) {
  return registry.stream_with_deltas(request, on_delta, std::move(stop));
}

// How long to wait before retry n (counting from 1): 1000 ms << min(n - 1, 16), plus jitter
// smaller than that base, drawn from the sub-second nanoseconds of the wall clock.
std::chrono::milliseconds inference_retry_delay(uint32_t retry, const platform::Env& env);

// Whole milliseconds of the Env's monotonic clock since `start` (0 before it), saturating at the
// largest signed 64-bit value: the elapsed time of a call record.
uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start,
                          const platform::Env& env) noexcept;

// The observer's admission check: nothing, or the SpendCeiling error. No observer admits all.
void query_inference_observer(InferenceObserver* observer);

// Builds the call record of a finished call and hands it to the observer (nothing without one).
// Exactly one of `response` and `error` is given.
void report_inference_outcome(InferenceObserver* observer, const CompleteRequest& request,
                              InferenceProviderId provider,
                              std::chrono::steady_clock::time_point start,
                              const InferenceResponse* response, const InferenceError* error,
                              const platform::Env& env);

}  // namespace norva::inference
