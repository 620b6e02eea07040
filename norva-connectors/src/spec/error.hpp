// The errors of connector calls.
//
// ConnectorError: the failure of a connector operation, with the fields callers read. Its
// variants, in this order: NotConfigured (a setting the operation needs is missing), Invalid
// (a value the message names is invalid), Http (the outside system answered with a failure:
// provider, operation, status, detail), NotSent (the request was not sent, a sign-in it needed
// failed first), Transport (no answer after `attempts` attempts; the last transport failure is
// the cause), Refused (the call may not run: a GrantError). Each prints its message alone, but
// NotSent, which prints its message, ": " and the texts of its cause's chain (chain_text), so
// that a refused sign-in shows its status and the peer's words; Refused prints its GrantError's
// text. Callers that report outcomes give the code of code():
// "not-configured", "invalid", "http", "not-sent", "transport", or the refusal's code.
//
// GrantError: why the call may not run, each kind with one fixed text:
//   UnknownProvider   "connect: unsupported provider `{provider}`"
//   UnknownOperation  "connect: `{provider}` has no operation `{operation}`"
//   ReadOnly          "connect: `{provider}`/`{operation}` changes the system, and this run may
//                     only read"
//   SendNotGranted    "connect: sending through `{provider}` is disabled: this install's Norva
//                     token does not grant `mutate-{provider}`."
//   MutateNotGranted  "connect: mutating operation `{provider}`/`{operation}` is disabled: this
//                     install's Norva token does not grant `mutate-{provider}`{hint}." where the
//                     hint " (or set NORVA_CONNECTOR_ALLOW_MUTATE={provider})" stands only when
//                     `legacy_env` is set
//   HostOnly          its message (a connector's host-only rule)
// Codes: "unknown-provider", "unknown-operation", "read-only", "not-granted" (both grant
// refusals), "host-only".
//
// MessageError: a plain failure of a connector that is no ConnectorError (an unsupported
// operation name inside a connector, a refused argument, an unreadable answer): its text alone.
//
// Errors are immutable once thrown; any thread may read them.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "norva-error/src/error.hpp"

namespace norva::connectors {

enum class GrantErrorKind : uint8_t {
  UnknownProvider,
  UnknownOperation,
  ReadOnly,
  SendNotGranted,
  MutateNotGranted,
  HostOnly,
};

class GrantError {
 public:
  static GrantError unknown_provider(std::string_view provider);
  static GrantError unknown_operation(std::string_view provider, std::string_view operation);
  static GrantError read_only(std::string_view provider, std::string_view operation);
  static GrantError send_not_granted(std::string_view provider);
  static GrantError mutate_not_granted(std::string_view provider, std::string_view operation,
                                       bool legacy_env);
  static GrantError host_only(std::string_view message);

  GrantErrorKind kind() const noexcept { return kind_; }
  const std::string& provider() const noexcept { return provider_; }
  const std::string& operation() const noexcept { return operation_; }
  bool legacy_env() const noexcept { return legacy_env_; }
  // The kind's fixed text with its fields (HostOnly: its message).
  std::string text() const;
  std::string_view code() const noexcept;
  // The diagnostic form (norva-error/src/debug_form.hpp), for logs only: the variant's name with
  // its members, `UnknownProvider { provider: "x" }`, ..., `MutateNotGranted { provider: "x",
  // operation: "y", legacy_env: false }`, `HostOnly { message: "m" }`.
  std::string debug_text(bool pretty = false) const;

 private:
  GrantError(GrantErrorKind kind, std::string_view provider, std::string_view operation)
      : kind_(kind), provider_(provider), operation_(operation) {}

  GrantErrorKind kind_;
  std::string provider_;
  std::string operation_;  // HostOnly: the message
  bool legacy_env_ = false;
};

enum class ConnectorErrorKind : uint8_t {
  NotConfigured,
  Invalid,
  Http,
  NotSent,
  Transport,
  Refused,
};

class ConnectorError : public norva::KindedError<ConnectorErrorKind> {
 public:
  static ConnectorError not_configured(std::string_view provider, const std::string& message);
  static ConnectorError invalid(const std::string& message);
  static ConnectorError http(std::string_view provider, std::string_view operation, uint16_t status,
                             std::string detail, const std::string& message);
  static ConnectorError not_sent(std::string_view provider, const std::string& message,
                                 std::exception_ptr cause = nullptr);
  static ConnectorError transport(std::string_view provider, uint32_t attempts,
                                  const std::string& message, std::exception_ptr cause);
  static ConnectorError refused(GrantError grant);

  std::string_view domain() const noexcept override { return "connector"; }
  // Refused as `Refused(GrantError's diagnostic form)`; the other variants as every error.
  std::string debug_text(bool pretty = false) const override;

  // The text the raising connector passed (its id or display name); empty for Invalid and
  // Refused.
  const std::string& provider() const noexcept { return provider_; }
  const std::string& operation() const noexcept { return operation_; }        // Http
  uint16_t status() const noexcept { return status_; }                        // Http
  const std::string& detail() const noexcept { return detail_; }              // Http
  uint32_t attempts() const noexcept { return attempts_; }                    // Transport
  const std::optional<GrantError>& grant() const noexcept { return grant_; }  // Refused
  std::string_view code() const noexcept;

 private:
  ConnectorError(ConnectorErrorKind kind, std::string_view provider, const std::string& message,
                 std::exception_ptr cause = nullptr)
      : KindedError(kind, message, std::move(cause)), provider_(provider) {}

  std::string provider_;
  std::string operation_;
  uint16_t status_ = 0;
  std::string detail_;
  uint32_t attempts_ = 0;
  std::optional<GrantError> grant_;
};

// The first ConnectorError in the chain of `e` (`e` itself included), or null.
const ConnectorError* find_connector_error(const std::exception& e) noexcept;
// Whether that first ConnectorError is NotConfigured.
bool is_not_configured_error(const std::exception& e) noexcept;

class MessageError : public norva::Error {
 public:
  explicit MessageError(const std::string& message, std::exception_ptr cause = nullptr)
      : Error(message, std::move(cause)) {}
  std::string_view domain() const noexcept override { return "connector-message"; }
  int kind_code() const noexcept override { return 0; }
};

}  // namespace norva::connectors
