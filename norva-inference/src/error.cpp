/*
 * Builds the inference errors and reads them back by kind. Each factory composes the display text
 * first, then stores the raw payload in the fields its kind uses, so message() stays free of the
 * wording around it. is_transient() and debug_text() switch on the kind and read just those
 * fields. A factory that left out a field of its kind would break debug_text(), which dereferences
 * the optional ones unchecked.
 */
#include "norva-inference/src/error.hpp"

#include <fmt/format.h>

#include "norva-json/src/text.hpp"

namespace norva::inference {

namespace {

std::string debug_text_of(std::string_view s) { return json::debug_quoted(s); }

}  // namespace

// The base class is initialized before record_, so the text is formatted while the record is still
// whole, and only then is it moved. Scope "a", dimension "output", 1200 used of 1000 gives "token
// ceiling reached for a: output tokens 1200 of 1000".
SpendCeilingReached::SpendCeilingReached(SpendCeilingExceeded record)
    : Error(fmt::format("token ceiling reached for {}: {} tokens {} of {}", record.scope_id,
                        record.dimension, record.used_tokens, record.ceiling_tokens)),
      record_(std::move(record)) {}

InferenceError::InferenceError(InferenceErrorKind kind, const std::string& display,
                               std::exception_ptr cause)
    : KindedError(kind, display, std::move(cause)) {}

InferenceError InferenceError::unsupported_provider(std::string name) {
  InferenceError e(InferenceErrorKind::UnsupportedProvider,
                   fmt::format("unsupported inference provider \"{}\"", name));
  // Moved only after the display text was formatted from it. For "foo" the display is: unsupported
  // inference provider "foo", while message() is plain foo.
  e.message_ = std::move(name);
  return e;
}

InferenceError InferenceError::provider_not_configured(InferenceProviderId provider) {
  InferenceError e(
      InferenceErrorKind::ProviderNotConfigured,
      fmt::format("inference provider \"{}\" is not configured", provider_name(provider)));
  e.provider_ = provider;
  return e;
}

InferenceError InferenceError::gate_rejected(std::string message) {
  InferenceError e(InferenceErrorKind::GateRejected, "inference-gate: " + message);
  e.message_ = std::move(message);
  return e;
}

InferenceError InferenceError::invalid_request(std::string message) {
  // The display text is the message itself, with no prefix, unlike the other kinds that carry a
  // message.
  InferenceError e(InferenceErrorKind::InvalidRequest, message);
  e.message_ = std::move(message);
  return e;
}

InferenceError InferenceError::capability_unsupported(InferenceProviderId provider,
                                                      std::string capability) {
  InferenceError e(InferenceErrorKind::CapabilityUnsupported,
                   fmt::format("inference provider \"{}\" does not support {}",
                               provider_name(provider), capability));
  e.provider_ = provider;
  e.message_ = std::move(capability);
  return e;
}

InferenceError InferenceError::http(InferenceProviderId provider, uint16_t status,
                                    std::string message) {
  InferenceError e(InferenceErrorKind::Http,
                   fmt::format("{} inference request failed with HTTP {}: {}",
                               provider_name(provider), status, message));
  e.provider_ = provider;
  e.status_ = status;
  e.message_ = std::move(message);
  return e;
}

InferenceError InferenceError::transport(std::string message) {
  InferenceError e(InferenceErrorKind::Transport, "inference transport failed: " + message);
  e.message_ = std::move(message);
  return e;
}

// The flag picks the middle of the display text and is also stored, so callers can test
// output_generated() instead of the wording. With false and "eof" the text ends in "before any
// output was generated: eof".
InferenceError InferenceError::truncated(std::string message, bool output_generated) {
  InferenceError e(
      InferenceErrorKind::TruncatedResponse,
      fmt::format("inference response was cut off after the provider began sending it{}: {}",
                  output_generated ? ", with output already generated"
                                   : ", before any output was generated",
                  message));
  e.message_ = std::move(message);
  e.output_generated_ = output_generated;
  return e;
}

InferenceError InferenceError::decode(std::string message) {
  InferenceError e(InferenceErrorKind::Decode, "inference response decode failed: " + message);
  e.message_ = std::move(message);
  return e;
}

InferenceError InferenceError::spend_ceiling(SpendCeilingExceeded record) {
  // The cause takes a copy of the record, because the original is moved into spend_ below; both
  // then hold the same figures.
  auto cause = std::make_exception_ptr(SpendCeilingReached(record));
  InferenceError e(InferenceErrorKind::SpendCeiling,
                   "permanent cost limit reached — not an inference failure", std::move(cause));
  e.spend_ = std::move(record);
  return e;
}

// Goes by kind first and looks at the status only for Http: 429 or 503 gives true, 400, 401 or 501
// gives false. TruncatedResponse falls to the default and is not transient, even when no output
// was generated.
bool InferenceError::is_transient() const noexcept {
  switch (kind()) {
    case InferenceErrorKind::Transport: return true;
    case InferenceErrorKind::Http:
      switch (status_) {
        case 408:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
        case 529: return true;
        default: return false;
      }
    default: return false;
  }
}

// Payload texts pass through debug_text_of, which quotes them. The doubled braces in the format
// strings are fmt's escape for a literal brace.
std::string InferenceError::debug_text() const {
  switch (kind()) {
    case InferenceErrorKind::UnsupportedProvider:
      return "UnsupportedProvider(" + debug_text_of(message_) + ")";
    case InferenceErrorKind::ProviderNotConfigured:
      // provider_ is dereferenced without a check here and in the CapabilityUnsupported and Http
      // cases; the factories of these three kinds set it.
      return "ProviderNotConfigured(" + debug_text_of(provider_name(*provider_)) + ")";
    case InferenceErrorKind::GateRejected: return "GateRejected(" + debug_text_of(message_) + ")";
    case InferenceErrorKind::InvalidRequest:
      return "InvalidRequest(" + debug_text_of(message_) + ")";
    case InferenceErrorKind::CapabilityUnsupported:
      return fmt::format("CapabilityUnsupported {{ provider: {}, capability: {} }}",
                         provider_debug_name(*provider_), debug_text_of(message_));
    case InferenceErrorKind::Http:
      return fmt::format("Http {{ provider: {}, status: {}, message: {} }}",
                         provider_debug_name(*provider_), status_, debug_text_of(message_));
    case InferenceErrorKind::Transport: return "Transport(" + debug_text_of(message_) + ")";
    case InferenceErrorKind::TruncatedResponse:
      return fmt::format("TruncatedResponse {{ message: {}, output_generated: {} }}",
                         debug_text_of(message_), output_generated_ ? "true" : "false");
    case InferenceErrorKind::Decode: return "Decode(" + debug_text_of(message_) + ")";
    case InferenceErrorKind::SpendCeiling:
      return fmt::format(
          "SpendCeiling(SpendCeilingExceeded {{ scope_id: {}, dimension: {}, used_tokens: {}, "
          "ceiling_tokens: {} }})",
          debug_text_of(spend_->scope_id), debug_text_of(spend_->dimension), spend_->used_tokens,
          spend_->ceiling_tokens);
  }
  // Every enumerator returns above, so this is reached only for a value outside the enum. With no
  // default label, compilers can warn when a new kind lacks a case.
  return {};
}

// The kind is Transport, so is_transient() answers true for this error and for the stalled one
// below; code that must not retry them cannot decide by that alone.
InferenceError inference_timeout_error() {
  return InferenceError::transport(fmt::format("inference did not complete within {}s", 900));
}

InferenceError inference_stalled_error(std::chrono::milliseconds limit) {
  // The limit is printed as a whole count of milliseconds: 90 seconds reads "90000 ms".
  return InferenceError::transport(
      fmt::format("the model sent no content for {} ms, only keep-alive events", limit.count()));
}

}  // namespace norva::inference
