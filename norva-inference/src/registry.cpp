/*
 * Sends inference requests through configured providers and wraps each send in admission, retries
 * and reporting. A send first goes through `admit`, which asks the observer, resolves the
 * provider, applies the capability gate and starts the clock. It then loops over provider attempts
 * until one succeeds, fails for good or is cancelled. Attempts reuse the one admitted request, so
 * neither the observer's check nor the gate runs again on a retry. The sending methods are const
 * and keep their retry state in locals. The free functions build the registry from options,
 * compute pauses and elapsed times, and fill the observer's record.
 */
#include "norva-inference/src/registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "norva-inference/src/log.hpp"
#include "norva-inference/src/providers/table.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-platform/src/stop_signal.hpp"

namespace norva::inference {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

// Counts retries after the first attempt. The loops compare before they increment, so the failures
// of attempts 1 to 3 lead to a pause and the failure of attempt 4 is final.
constexpr uint32_t kMaxRetries = 3;
constexpr std::chrono::seconds kCompleteBudget(900);
// A stop that arrives during a slice is seen when the slice ends, so this bounds how long a
// waiting send takes to notice it.
constexpr milliseconds kSleepSlice(50);

// Settles the defaults once, so later code can use the environment and the log without null
// checks, and refuses services without an Env. Running it again on filled services changes
// nothing, which matters because `new_inference_registry` and the constructor both call it.
InferenceServices filled(InferenceServices s) {
  if (s.environment == nullptr) s.environment = &platform::process_environment();
  (void)services_env(s);
  if (!s.log) s.log = silent_inference_log();
  return s;
}

// Either source is enough: the caller's own token for this send, or the stop signal shared through
// the services, which may be null.
bool stopped(const CallContext& call) {
  return call.stop.stop_requested() ||
         (call.stop_signal != nullptr && call.stop_signal->requested());
}

// Sleeps `delay` in short slices so that a stop ends the wait at once.
void sleep_unless_stopped(platform::Env& env, milliseconds delay, const CallContext& call) {
  while (delay.count() > 0) {
    if (stopped(call)) throw InferenceCancelled();
    // The last slice is the remainder: a delay of 1120 ms sleeps 22 times 50 ms and then 20 ms.
    const milliseconds step = std::min(delay, kSleepSlice);
    env.sleep_for(step);
    delay -= step;
  }
  // Catches a stop that came during the last slice, and one already present when the delay is
  // zero, so that no further attempt starts.
  if (stopped(call)) throw InferenceCancelled();
}

}  // namespace

platform::Env& services_env(const InferenceServices& services) {
  if (services.env == nullptr) throw std::invalid_argument("the inference services name no Env");
  return *services.env;
}

// One admitted send: the provider, the request as the gate lets it go and the start instant.
// A request the gate keeps as it is is sent itself (the caller's, which outlives the call), not a
// copy: a long transcript is held once.
struct InferenceRegistry::Admitted {
  // Not owned: it points at an entry of the registry's `providers_`, so the registry must outlive
  // the send.
  const Provider* provider = nullptr;
  InferenceProviderId id = InferenceProviderId::Anthropic;
  const CompleteRequest* kept = nullptr;
  std::optional<CompleteRequest> gated;
  Clock::time_point start;

  // `admit` sets either `gated` or `kept` before it returns; without one of them this would
  // dereference null.
  const CompleteRequest& request() const { return gated ? *gated : *kept; }
};

// The services pass through `filled` here too, so a registry constructed directly also gets its
// defaults and throws std::invalid_argument without an Env.
InferenceRegistry::InferenceRegistry(
    std::map<InferenceProviderId, std::shared_ptr<const Provider>> providers,
    InferenceProviderId default_provider, std::optional<InferenceProviderPolicy> policy,
    std::shared_ptr<InferenceObserver> observer, InferenceServices services)
    : providers_(std::move(providers)),
      default_provider_(default_provider),
      policy_(std::move(policy)),
      observer_(std::move(observer)),
      services_(filled(std::move(services))) {}

std::optional<InferenceCapabilityPolicy> InferenceRegistry::capability_policy() const {
  if (!policy_) return std::nullopt;
  return policy_->policy;
}

const Provider& InferenceRegistry::find_provider_entry(
    std::optional<InferenceProviderId> provider) const {
  const InferenceProviderId id = provider.value_or(default_provider_);
  auto it = providers_.find(id);
  if (it == providers_.end()) throw InferenceError::provider_not_configured(id);
  return *it->second;
}

// The order matters: the observer is asked first, so a refused call costs no gate work. Whatever
// throws in here leaves before there is a call to report, so the observer gets no record of it.
// `request` must outlive the result, which may point to it.
InferenceRegistry::Admitted InferenceRegistry::admit(const CompleteRequest& request,
                                                     bool warn_stripped) const {
  query_inference_observer(observer_.get());
  Admitted call;
  call.id = request.provider.value_or(default_provider_);
  call.provider = &find_provider_entry(call.id);
  const std::optional<InferenceCapabilityPolicy> policy = capability_policy();
  // The gate is not applied on this path, so the transport warning is given directly here.
  if (capability_gate_keeps(request, call.id, policy)) {
    warn_unimplemented_transport(policy, services_.log.get());
    call.kept = &request;
  } else {
    GateOutcome gated = apply_capability_gate(request, call.id, policy, services_.log.get());
    if (gated.rejection) throw InferenceError::gate_rejected(std::move(*gated.rejection));
    // `complete` asks for this warning; both streaming methods pass false.
    if (warn_stripped && gated.stripped.any()) {
      services_.log->warn_once(fmt::format("inference gate stripped {} for {}",
                                           gated.stripped.names(), provider_name(call.id)));
    }
    call.gated = std::move(gated.request);
  }
  // Taken last, so neither the observer's check nor the gate's work counts towards the elapsed
  // time or the budget of `complete`.
  call.start = services_.env->monotonic_now();
  return call;
}

// Passes on the request as gated, so the label, and on failure the model, are those of what was
// really sent.
void InferenceRegistry::report(const Admitted& call, const InferenceResponse* response,
                               const InferenceError* error) const {
  report_inference_outcome(observer_.get(), call.request(), call.id, call.start, response, error,
                           *services_.env);
}

// Called from within a catch handler. The error thrown here is not caught by the InferenceError
// handler beside it, since handlers of one try block do not cover each other, so it leaves the
// retry loop.
void InferenceRegistry::throw_stalled(const Admitted& call, const StreamStalled& stalled) const {
  // Not tried again: the provider answers, only with nothing but keep-alive events.
  const InferenceError error = inference_stalled_error(stalled.limit());
  report(call, nullptr, &error);
  throw error;
}

// `attempt` is the number of the coming retry, counted from 1. The warning is logged before the
// sleep, and a stop during the sleep throws InferenceCancelled out of the caller's loop without a
// report.
void InferenceRegistry::wait_before_retry(const Admitted& call, uint32_t attempt,
                                          const InferenceError& error, std::string_view what,
                                          const CallContext& context) const {
  const milliseconds delay = inference_retry_delay(attempt, *services_.env);
  const LogField fields[] = {
      {"provider", std::string(provider_name(call.id))},
      {"attempt", std::to_string(attempt)},
      {"delay_ms", std::to_string(delay.count())},
  };
  services_.log->warn(fmt::format("{}: {}", what, error.what()), fields);
  sleep_unless_stopped(*services_.env, delay, context);
}

InferenceResponse InferenceRegistry::complete(const CompleteRequest& request,
                                              std::stop_token stop) const {
  const Admitted call = admit(request, true);
  // An absolute instant, so all attempts and pauses draw on the same 900 s instead of each attempt
  // getting its own.
  const Clock::time_point deadline = call.start + kCompleteBudget;
  const CallContext context{stop, deadline, services_.stop_signal};
  uint32_t retries = 0;
  for (;;) {
    // Pauses are not shortened to fit the budget, so it is checked again before each attempt. A
    // transient failure at 899 s with a pause of 3 s comes back here at 902 s and ends as a
    // timeout, not as the earlier error.
    if (services_.env->monotonic_now() >= deadline) {
      const InferenceError timeout = inference_timeout_error();
      report(call, nullptr, &timeout);
      throw timeout;
    }
    try {
      InferenceResponse response = call.provider->complete(call.request(), context);
      report(call, &response, nullptr);
      return response;
    } catch (const CallDeadlineReached&) {
      // A deadline reached inside an attempt ends in the same timeout error as one found between
      // attempts, and is not retried.
      const InferenceError timeout = inference_timeout_error();
      report(call, nullptr, &timeout);
      throw timeout;
    } catch (const InferenceError& e) {
      if (!e.is_transient() || retries >= kMaxRetries) {
        report(call, nullptr, &e);
        throw;
      }
      ++retries;
      wait_before_retry(call, retries, e, "retrying inference after transient error", context);
    }
  }
}

InferenceStreamResult InferenceRegistry::stream(const CompleteRequest& request,
                                                std::stop_token stop) const {
  const Admitted call = admit(request, false);
  const CallContext context{stop, std::nullopt, services_.stop_signal};
  uint32_t retries = 0;
  for (;;) {
    try {
      InferenceStreamResult result = call.provider->stream(call.request(), context);
      // The record is built from the stream's final result, so it carries the usage and stop
      // reason of the whole answer.
      report(call, &result.final_result, nullptr);
      return result;
    } catch (const StreamStalled& stalled) {
      throw_stalled(call, stalled);
    } catch (const InferenceError& e) {
      if (!e.is_transient() || retries >= kMaxRetries) {
        report(call, nullptr, &e);
        throw;
      }
      ++retries;
      wait_before_retry(call, retries, e, "retrying inference stream after transient error",
                        context);
    }
  }
}

InferenceResponse InferenceRegistry::stream_with_deltas(const CompleteRequest& request,
                                                        const DeltaSink& on_delta,
                                                        std::stop_token stop) const {
  const Admitted call = admit(request, false);
  const CallContext context{stop, std::nullopt, services_.stop_signal};
  bool answer_delivered = false;
  bool thinking_delivered = false;
  // Notes what the caller has seen, across all attempts, before passing it on. Every kind other
  // than Thinking counts as answer text, which rules out a later retry.
  const DeltaSink relay = [&](const ReplyDelta& delta) {
    if (delta.kind == ReplyDelta::Kind::Thinking) {
      thinking_delivered = true;
    } else {
      answer_delivered = true;
    }
    on_delta(delta);
  };
  uint32_t retries = 0;
  for (;;) {
    try {
      InferenceResponse response =
          call.provider->stream_with_deltas(call.request(), relay, context);
      report(call, &response, nullptr);
      return response;
    } catch (const StreamStalled& stalled) {
      throw_stalled(call, stalled);
    } catch (const InferenceError& e) {
      // A truncated response is retried here although it need not be transient, provided the error
      // says that no output was generated.
      const bool retryable =
          e.is_transient() ||
          (e.kind() == InferenceErrorKind::TruncatedResponse && !e.output_generated());
      // Delivered answer text cannot be taken back, and a new attempt would repeat it, so this
      // bars a retry even for a transient error. Delivered thinking alone does not.
      if (answer_delivered || retries >= kMaxRetries || !retryable) {
        report(call, nullptr, &e);
        throw;
      }
      ++retries;
      // Tells the caller before the pause that the shown thinking is void. Clearing the flag keeps
      // a next attempt that shows no thinking from sending the notice again.
      if (thinking_delivered) {
        thinking_delivered = false;
        // Goes to `on_delta` directly: through `relay` this kind would count as answer text and
        // stop all further retries.
        on_delta(ReplyDelta{ReplyDelta::Kind::ThinkingRetry, {}});
      }
      wait_before_retry(call, retries, e,
                        "retrying inference stream before first delta after transient error",
                        context);
    }
  }
}

InferenceProviderId default_provider_of(const InferenceRegistryOptions& options) noexcept {
  if (options.policy && options.policy->active_provider) return *options.policy->active_provider;
  return options.default_provider.value_or(InferenceProviderId::Anthropic);
}

InferenceRegistry new_inference_registry(InferenceRegistryOptions options,
                                         InferenceServices services) {
  // Done before the providers are made, since each `make` receives these services.
  services = filled(std::move(services));
  std::map<InferenceProviderId, std::shared_ptr<const Provider>> providers;
  for (const ProviderKind& kind : provider_table()) {
    // A null result means the options do not provide for this kind; it gets no entry, and a send
    // to it throws ProviderNotConfigured.
    if (auto provider = kind.make(options, services))
      providers.emplace(kind.id, std::move(provider));
  }
  // Must be read before the next statement moves the policy out of `options`. The default is not
  // checked against the entries, so one that is not configured shows up at the first send that
  // uses it.
  const InferenceProviderId default_provider = default_provider_of(options);
  return InferenceRegistry(std::move(providers), default_provider, std::move(options.policy),
                           std::move(options.observer), std::move(services));
}

InferenceRegistryOptions take_inference_options(InferenceRegistryOptionsJson options) {
  InferenceRegistryOptions out;
  // A block that is present is dropped only when its `enabled` equals false.
  auto kept = [](const auto& block) { return block && block->enabled != false; };
  if (kept(options.anthropic)) {
    auto& a = *options.anthropic;
    out.anthropic = AnthropicSettings{std::move(a.api_key), std::move(a.base_url),
                                      std::move(a.anthropic_version)};
  }
  if (kept(options.azure_foundry)) {
    auto& a = *options.azure_foundry;
    out.azure_foundry =
        AzureFoundrySettings{std::move(a.api_key), std::move(a.base_url), std::move(a.api_version),
                             a.api_key_header.value_or(AuthMode::ApiKey)};
  }
  // Moves the strings out of the block, so each block can be converted once.
  auto compatible = [&](std::optional<OpenAiCompatibleOptionsJson>& block)
      -> std::optional<OpenAiCompatibleSettings> {
    if (!kept(block)) return std::nullopt;
    return OpenAiCompatibleSettings{std::move(block->api_key), std::move(block->base_url),
                                    block->api_key_header.value_or(AuthMode::Authorization)};
  };
  out.xai = compatible(options.xai);
  out.cerebras = compatible(options.cerebras);
  out.crusoe = compatible(options.crusoe);
  out.nebius = compatible(options.nebius);
  out.baseten = compatible(options.baseten);
  out.default_provider = options.default_provider;
  out.policy = std::move(options.policy);
  return out;
}

milliseconds inference_retry_delay(uint32_t retry, const platform::Env& env) {
  // Retry 0 is treated as retry 1, and the cap of 16 keeps the shift in range. Retry 3 gives a
  // shift of 2 and a base of 4000 ms.
  const uint32_t shift = std::min<uint32_t>(retry == 0 ? 0 : retry - 1, 16);
  const uint64_t base = uint64_t{1000} << shift;
  const auto since_epoch = env.now().time_since_epoch();
  // Stays 0 for a wall clock at or before its epoch, so the delay is then exactly the base.
  uint64_t jitter = 0;
  if (since_epoch.count() > 0) {
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1'000'000'000;
    // The remainder keeps the jitter below the base: with 123456789 ns and a base of 4000 it is
    // 789, for a delay of 4789 ms.
    jitter = static_cast<uint64_t>(nanos) % base;
  }
  return milliseconds(static_cast<int64_t>(base + jitter));
}

uint64_t elapsed_ms_since(Clock::time_point start, const platform::Env& env) noexcept {
  const auto elapsed = env.monotonic_now() - start;
  if (elapsed.count() <= 0) return 0;
  const auto ms = std::chrono::duration_cast<milliseconds>(elapsed).count();
  return static_cast<uint64_t>(std::min<int64_t>(ms, std::numeric_limits<int64_t>::max()));
}

void query_inference_observer(InferenceObserver* observer) {
  if (observer == nullptr) return;
  if (auto refusal = observer->before_call())
    throw InferenceError::spend_ceiling(std::move(*refusal));
}

// A given response takes precedence: its model and provider are recorded, not the requested ones,
// and `error` is ignored. On failure the usage and stop reason keep their defaults.
void report_inference_outcome(InferenceObserver* observer, const CompleteRequest& request,
                              InferenceProviderId provider, Clock::time_point start,
                              const InferenceResponse* response, const InferenceError* error,
                              const platform::Env& env) {
  if (observer == nullptr) return;
  InferenceCallRecord record;
  record.elapsed_ms = elapsed_ms_since(start, env);
  record.log_label = request.log_label;
  if (response != nullptr) {
    record.model = response->model;
    record.stop_reason = response->stop_reason;
    record.usage = response->usage;
    record.provider = response->provider_id;
  } else {
    record.model = request.model;
    record.provider = provider;
    if (error != nullptr) record.error = error->what();
  }
  observer->after_call(record);
}

}  // namespace norva::inference
