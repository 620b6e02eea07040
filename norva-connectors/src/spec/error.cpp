/*
 * Builds the connector errors and gives each one a user text, a stable code and a debug form.
 * GrantError describes why a call was not permitted; ConnectorError::refused wraps it, takes its
 * text as the message and later hands code and debug questions back to it. Both classes are made
 * through named factories, which fill only the fields their kind uses, so a reader must check the
 * kind before relying on a field. The two functions at the end search an exception's chain, so a
 * connector error is found even when other errors wrap it.
 */
#include "norva-connectors/src/spec/error.hpp"

#include <fmt/format.h>

#include <utility>

#include "norva-error/src/debug_form.hpp"

namespace norva::connectors {

GrantError GrantError::unknown_provider(std::string_view provider) {
  return GrantError(GrantErrorKind::UnknownProvider, provider, {});
}

GrantError GrantError::unknown_operation(std::string_view provider, std::string_view operation) {
  return GrantError(GrantErrorKind::UnknownOperation, provider, operation);
}

GrantError GrantError::read_only(std::string_view provider, std::string_view operation) {
  return GrantError(GrantErrorKind::ReadOnly, provider, operation);
}

// No operation is kept, because the text for this kind names the provider alone.
GrantError GrantError::send_not_granted(std::string_view provider) {
  return GrantError(GrantErrorKind::SendNotGranted, provider, {});
}

// legacy_env does not change the decision; it only adds a hint to the text. For provider "p" the
// message then ends in "`mutate-p` (or set NORVA_CONNECTOR_ALLOW_MUTATE=p)."
GrantError GrantError::mutate_not_granted(std::string_view provider, std::string_view operation,
                                          bool legacy_env) {
  GrantError error(GrantErrorKind::MutateNotGranted, provider, operation);
  error.legacy_env_ = legacy_env;
  return error;
}

// The message is stored in operation_ and the provider stays empty. text() and debug_text() rely
// on this when they show operation_ as the message for this kind.
GrantError GrantError::host_only(std::string_view message) {
  return GrantError(GrantErrorKind::HostOnly, {}, message);
}

std::string GrantError::text() const {
  switch (kind_) {
    case GrantErrorKind::UnknownProvider:
      return fmt::format("connect: unsupported provider `{}`", provider_);
    case GrantErrorKind::UnknownOperation:
      return fmt::format("connect: `{}` has no operation `{}`", provider_, operation_);
    case GrantErrorKind::ReadOnly:
      return fmt::format("connect: `{}`/`{}` changes the system, and this run may only read",
                         provider_, operation_);
    case GrantErrorKind::SendNotGranted:
      return fmt::format(
          "connect: sending through `{}` is disabled: this install's Norva token does not grant "
          "`mutate-{}`.",
          provider_, provider_);
    case GrantErrorKind::MutateNotGranted:
      return fmt::format(
          "connect: mutating operation `{}`/`{}` is disabled: this install's Norva token does "
          "not grant `mutate-{}`{}.",
          provider_, operation_, provider_,
          legacy_env_ ? fmt::format(" (or set NORVA_CONNECTOR_ALLOW_MUTATE={})", provider_)
                      : std::string());
    case GrantErrorKind::HostOnly: return operation_;
  }
  // Reached only if kind_ holds a value outside the enumeration. The switch has no default, so a
  // compiler can warn when a new kind is not handled; code() and debug_text() follow the same
  // pattern and also fall back to the host-only form.
  return operation_;
}

std::string_view GrantError::code() const noexcept {
  switch (kind_) {
    case GrantErrorKind::UnknownProvider: return "unknown-provider";
    case GrantErrorKind::UnknownOperation: return "unknown-operation";
    case GrantErrorKind::ReadOnly: return "read-only";
    // Both missing grants share one code, so callers that need to tell sending from mutating must
    // look at the kind.
    case GrantErrorKind::SendNotGranted:
    case GrantErrorKind::MutateNotGranted: return "not-granted";
    case GrantErrorKind::HostOnly: return "host-only";
  }
  return "host-only";
}

// The field names printed depend on the kind: the same operation_ appears as "operation" for most
// kinds that show it, but as "message" for HostOnly.
std::string GrantError::debug_text(bool pretty) const {
  const std::string provider = debug::quoted(provider_);
  const std::string operation = debug::quoted(operation_);
  switch (kind_) {
    case GrantErrorKind::UnknownProvider:
      return debug::fields("UnknownProvider", {{"provider", provider}}, pretty);
    case GrantErrorKind::UnknownOperation:
      return debug::fields("UnknownOperation", {{"provider", provider}, {"operation", operation}},
                           pretty);
    case GrantErrorKind::ReadOnly:
      return debug::fields("ReadOnly", {{"provider", provider}, {"operation", operation}}, pretty);
    case GrantErrorKind::SendNotGranted:
      return debug::fields("SendNotGranted", {{"provider", provider}}, pretty);
    case GrantErrorKind::MutateNotGranted:
      return debug::fields("MutateNotGranted",
                           {{"provider", provider},
                            {"operation", operation},
                            {"legacy_env", legacy_env_ ? "true" : "false"}},
                           pretty);
    case GrantErrorKind::HostOnly:
      return debug::fields("HostOnly", {{"message", operation}}, pretty);
  }
  return debug::fields("HostOnly", {{"message", operation}}, pretty);
}

ConnectorError ConnectorError::not_configured(std::string_view provider,
                                              const std::string& message) {
  return ConnectorError(ConnectorErrorKind::NotConfigured, provider, message);
}

// The provider is empty for this kind, so the message itself has to name the system if that
// matters.
ConnectorError ConnectorError::invalid(const std::string& message) {
  return ConnectorError(ConnectorErrorKind::Invalid, {}, message);
}

// `detail` and `message` are kept apart: callers can read the raw detail without taking it out of
// the sentence shown to the user. Status and operation are set only here.
ConnectorError ConnectorError::http(std::string_view provider, std::string_view operation,
                                    uint16_t status, std::string detail,
                                    const std::string& message) {
  ConnectorError error(ConnectorErrorKind::Http, provider, message);
  error.operation_ = std::string(operation);
  error.status_ = status;
  error.detail_ = std::move(detail);
  return error;
}

ConnectorError ConnectorError::not_sent(std::string_view provider, const std::string& message,
                                        std::exception_ptr cause) {
  // Why the request could not be sent (a refused sign-in and its status, a missing setting)
  // is what the user acts on: it is shown after the message.
  const std::string shown = cause ? fmt::format("{}: {}", message, chain_text(cause)) : message;
  // `shown` is built before this line because the cause is moved away here. With message "A" and a
  // cause reading "B", the error reads "A: B"; without a cause it is just "A".
  return ConnectorError(ConnectorErrorKind::NotSent, provider, shown, std::move(cause));
}

// Unlike not_sent, the cause is attached but not added to the message, so a caller that wants it
// shown must put it there or walk the chain.
ConnectorError ConnectorError::transport(std::string_view provider, uint32_t attempts,
                                         const std::string& message, std::exception_ptr cause) {
  ConnectorError error(ConnectorErrorKind::Transport, provider, message, std::move(cause));
  error.attempts_ = attempts;
  return error;
}

// The text is taken from `grant` before it is moved into the error; the other order would read a
// moved-from object.
ConnectorError ConnectorError::refused(GrantError grant) {
  ConnectorError error(ConnectorErrorKind::Refused, {}, grant.text());
  error.grant_ = std::move(grant);
  return error;
}

std::string ConnectorError::debug_text(bool pretty) const {
  // A refusal prints its inner GrantError, so the provider and operation stay visible as fields.
  // Other kinds, and a refusal without a grant, use the base class's form.
  if (kind() == ConnectorErrorKind::Refused && grant_) {
    return debug::tuple("Refused", grant_->debug_text(pretty), pretty);
  }
  return Error::debug_text(pretty);
}

std::string_view ConnectorError::code() const noexcept {
  switch (kind()) {
    case ConnectorErrorKind::NotConfigured: return "not-configured";
    case ConnectorErrorKind::Invalid: return "invalid";
    case ConnectorErrorKind::Http: return "http";
    case ConnectorErrorKind::NotSent: return "not-sent";
    case ConnectorErrorKind::Transport: return "transport";
    // A refusal has no code of its own: it reports the grant's, such as "read-only" or
    // "not-granted", so callers see the reason directly.
    case ConnectorErrorKind::Refused: return grant_ ? grant_->code() : "host-only";
  }
  return "invalid";
}

// The result is null when the chain holds no connector error. Otherwise it points into the
// exception chain and must not be kept after the exception is gone.
const ConnectorError* find_connector_error(const std::exception& e) noexcept {
  return find_in_chain<ConnectorError>(e);
}

// An exception with no connector error in its chain gives false, the same as a connector error of
// another kind.
bool is_not_configured_error(const std::exception& e) noexcept {
  const ConnectorError* error = find_connector_error(e);
  return error != nullptr && error->kind() == ConnectorErrorKind::NotConfigured;
}

}  // namespace norva::connectors
