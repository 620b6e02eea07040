// The connectors of outside systems as recipes reach them: the `Connector` interface, the caller
// record of one call (`ConnectorContext`), the gate on sending and changing operations, and the
// connector failure (`ConnectorError`) with its codes.
//
// Every operation of a connector has an effect: a read, a change that needs no grant, a gated
// mutate, a gated send, or unknown. Gated operations pass only for providers the institution
// granted send and mutate operations; development builds also let gated operations of "sync1"
// pass when NORVA_CONNECTOR_ALLOW_MUTATE (comma-separated provider ids) lists it, and the
// shipped library never reads that variable.
//
// No connector is part of this addon yet: all_connectors() is empty.
//
// Connectors are stateless and shared; any thread may call them. A call blocks its thread and
// watches the stop token.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-error/src/error.hpp"
#include "norva-json/src/value.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::chat {
class ChatHost;
}  // namespace norva::chat

namespace norva::recipe {

// The effect of one operation. Values from Unknown up all mean an operation the connector does
// not know.
enum class ConnectorEffect : uint8_t {
  Read = 0,         // reads only
  Change = 1,       // changes the outside system without a grant
  GatedMutate = 2,  // changes records; needs the provider's grant
  GatedSend = 3,    // sends something out; needs the provider's grant
  Unknown = 4,
};

// Who calls a connector: the run's two notebook texts, the providers granted send and mutate
// operations (shared with the run, read-only) and whether the run is read-only.
struct ConnectorContext {
  std::string notebook_id;
  std::string artifact_notebook_id;
  std::shared_ptr<const std::set<std::string, std::less<>>> granted =
      std::make_shared<std::set<std::string, std::less<>>>();
  bool read_only = false;
};

class Connector {
 public:
  virtual ~Connector() = default;

  // The provider id ("sync1").
  virtual std::string_view id() const noexcept = 0;
  virtual ConnectorEffect effect(std::string_view operation) const noexcept = 0;
  // The connector's operations, in its order (the names scripts call them by).
  virtual std::vector<std::string> operations() const { return {}; }
  // Runs `operation` with `params` (null when the caller gave none); answers its JSON result or
  // throws (a ConnectorError somewhere in the chain for the connector's own failures).
  virtual json::Value call(chat::ChatHost& host, const ConnectorContext& context,
                           std::string_view operation, const json::Value& params,
                           std::stop_token stop) const = 0;
};

using Connectors = std::vector<std::shared_ptr<const Connector>>;

// Every connector of this addon, in their fixed order. Empty: no connector is built in yet.
Connectors all_connectors();

enum class ConnectorErrorKind : uint8_t {
  // The connector's own failures.
  NotConfigured,  // the connector is not set up
  Invalid,        // the request was refused as invalid
  Http,           // the outside system answered with an error status
  NotSent,        // a send that did not go out
  Transport,      // the outside system could not be reached
  // Refusals of the gate.
  UnknownProvider,
  UnknownOperation,
  ReadOnly,
  SendNotGranted,
  MutateNotGranted,
};

class ConnectorError : public norva::KindedError<ConnectorErrorKind> {
 public:
  ConnectorError(ConnectorErrorKind kind, const std::string& text,
                 std::exception_ptr cause = nullptr)
      : KindedError(kind, text, std::move(cause)) {}
  // An HTTP failure: the status and the detail text the outside system gave.
  static ConnectorError http(uint16_t status, std::string detail, const std::string& text);

  std::string_view domain() const noexcept override { return "connector"; }
  std::optional<uint16_t> status() const noexcept { return status_; }
  const std::string& detail() const noexcept { return detail_; }

 private:
  std::optional<uint16_t> status_;
  std::string detail_;
};

// The code a recipe sees for the failure: "not-configured", "invalid", "http", "not-sent",
// "transport", "unknown-provider", "unknown-operation", "read-only", "not-granted" (send and
// mutate alike).
std::string_view connector_error_code(ConnectorErrorKind kind) noexcept;

// A refusal of the gate as an error: `kind` is one of the five gate kinds; `operation` is not
// used for UnknownProvider and SendNotGranted. The mutate refusal of "sync1" says how that grant
// is given.
ConnectorError box_connector_error(ConnectorErrorKind kind, std::string_view provider,
                                   std::string_view operation = {});

// The first ConnectorError in the chain of `e` (`e` itself included), or null.
const ConnectorError* find_connector_error(const std::exception& e) noexcept;

// Whether the gate lets an operation of `effect` on `provider` run for `context`: reads and
// ungated changes always; gated ones when the provider is granted, or (development builds only)
// for "sync1" when `env`'s NORVA_CONNECTOR_ALLOW_MUTATE lists it. The read-only flag is the
// caller's to check.
bool connector_op_allowed(const ConnectorContext& context, std::string_view provider,
                          ConnectorEffect effect,
                          const platform::Environment& env = platform::process_environment());

}  // namespace norva::recipe
