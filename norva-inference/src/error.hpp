// The error of every inference operation, and the cancellation of a call.
//
// InferenceError has ten kinds, whose display texts callers show (and tell apart by kind, never
// by text). A SpendCeiling error keeps the refusal record as its cause, so the full message
// ("...: token ceiling reached for ...") names the ceiling while the display text does not.
// Provider keys never appear in these texts: the HTTP layer refuses to put them anywhere but in
// request headers, and messages quoted from a provider's reply are scrubbed of them.
//
// InferenceCancelled is not an InferenceError: it ends a call whose stop token was triggered,
// is never retried and never reported to the observer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "norva-error/src/error.hpp"
#include "norva-inference/src/provider_id.hpp"

namespace norva::inference {

enum class InferenceErrorKind : uint8_t {
  UnsupportedProvider,
  ProviderNotConfigured,
  GateRejected,
  InvalidRequest,
  CapabilityUnsupported,
  Http,
  Transport,
  TruncatedResponse,
  Decode,
  SpendCeiling,
};

// The refusal of a call because a token ceiling has been reached.
struct SpendCeilingExceeded {
  std::string scope_id;
  std::string dimension;
  uint64_t used_tokens = 0;
  uint64_t ceiling_tokens = 0;
  bool operator==(const SpendCeilingExceeded&) const = default;
};

// The cause of a SpendCeiling error: "token ceiling reached for {scope}: {dimension} tokens
// {used} of {ceiling}".
class SpendCeilingReached : public norva::Error {
 public:
  explicit SpendCeilingReached(SpendCeilingExceeded record);
  const SpendCeilingExceeded& record() const noexcept { return record_; }
  std::string_view domain() const noexcept override { return "inference"; }
  int kind_code() const noexcept override { return 0; }

 private:
  SpendCeilingExceeded record_;
};

class InferenceError : public norva::KindedError<InferenceErrorKind> {
 public:
  static InferenceError unsupported_provider(std::string name);
  static InferenceError provider_not_configured(InferenceProviderId provider);
  static InferenceError gate_rejected(std::string message);
  static InferenceError invalid_request(std::string message);
  static InferenceError capability_unsupported(InferenceProviderId provider,
                                               std::string capability);
  static InferenceError http(InferenceProviderId provider, uint16_t status, std::string message);
  static InferenceError transport(std::string message);
  static InferenceError truncated(std::string message, bool output_generated);
  static InferenceError decode(std::string message);
  static InferenceError spend_ceiling(SpendCeilingExceeded record);

  std::string_view domain() const noexcept override { return "inference"; }

  // The variant's text payload: the provider name of UnsupportedProvider, the capability of
  // CapabilityUnsupported, the message of the others (empty for ProviderNotConfigured and
  // SpendCeiling).
  const std::string& message() const noexcept { return message_; }
  // The provider of ProviderNotConfigured, CapabilityUnsupported and Http.
  std::optional<InferenceProviderId> provider() const noexcept { return provider_; }
  // The HTTP status of Http (0 otherwise).
  uint16_t status() const noexcept { return status_; }
  // Of TruncatedResponse: whether output had been produced before the reply broke off.
  bool output_generated() const noexcept { return output_generated_; }
  const std::optional<SpendCeilingExceeded>& spend_ceiling() const noexcept { return spend_; }

  // True for Transport errors and for Http errors with a 408, 429, 500, 502, 503, 504 or 529.
  bool is_transient() const noexcept;
  // The diagnostic text: Http { provider: Xai, status: 429, message: "…" } and the like.
  std::string debug_text() const;

 private:
  InferenceError(InferenceErrorKind kind, const std::string& display,
                 std::exception_ptr cause = nullptr);

  std::string message_;
  std::optional<InferenceProviderId> provider_;
  uint16_t status_ = 0;
  bool output_generated_ = false;
  std::optional<SpendCeilingExceeded> spend_;
};

// A call ended because its stop token was triggered (the turn was cancelled).
class InferenceCancelled : public norva::Error {
 public:
  InferenceCancelled() : Error("the inference call was cancelled") {}
  std::string_view domain() const noexcept override { return "inference"; }
  int kind_code() const noexcept override { return 0; }
};

// A provider call that ran past the deadline its caller gave it (the registry's budget of
// `complete`); the registry turns it into inference_timeout_error().
class CallDeadlineReached : public norva::Error {
 public:
  CallDeadlineReached() : Error("the inference call ran past its deadline") {}
  std::string_view domain() const noexcept override { return "inference"; }
  int kind_code() const noexcept override { return 0; }
};

// The Transport error of a `complete` call that ran out of its 900 s budget.
InferenceError inference_timeout_error();

// A streamed reply that went on arriving without content (keep-alive events only) for the
// client's read time-out: the stream is given up, as a reply silent that long would be, and the
// registry ends the call with inference_stalled_error() without another attempt.
class StreamStalled : public norva::Error {
 public:
  explicit StreamStalled(std::chrono::milliseconds limit)
      : Error("the reply stream carried no content"), limit_(limit) {}
  std::chrono::milliseconds limit() const noexcept { return limit_; }
  std::string_view domain() const noexcept override { return "inference"; }
  int kind_code() const noexcept override { return 0; }

 private:
  std::chrono::milliseconds limit_;
};

// The Transport error "the model sent no content for {} ms, only keep-alive events".
InferenceError inference_stalled_error(std::chrono::milliseconds limit);

}  // namespace norva::inference
