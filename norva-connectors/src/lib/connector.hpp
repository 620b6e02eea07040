// The connector interface: one outside system behind a provider id, a few settings, a list of
// named operations with their effects, and one call that runs an operation.
//
// Every connector is a process-wide stateless object, so one instance serves any number of
// concurrent calls from any thread. `call` matches the operation again itself and makes its own
// checks before its body, in this order: the connector's host-only rule, the name (a name it
// does not run fails with its own text), the operation's host-only rule. A host-only refusal is
// ConnectorError Refused holding GrantError HostOnly; an unsupported name is a MessageError.
//
// `call` blocks its thread (a call-pool or worker thread, never the JavaScript thread) and
// watches `stop`: a stopped call ends with inference::InferenceCancelled.
#pragma once

#include <stop_token>
#include <string_view>
#include <vector>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/spec/context.hpp"
#include "norva-connectors/src/spec/records.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::connectors {

class Connector {
 public:
  virtual ~Connector() = default;

  // The provider id ("sync1").
  virtual std::string_view id() const noexcept = 0;
  virtual std::string_view display_name() const noexcept = 0;
  // One to three sentences for the Connected Systems screen.
  virtual std::string_view description() const noexcept = 0;
  virtual ConnectorCategory category() const noexcept = 0;
  // The connector's settings, in its order.
  virtual std::vector<SettingSpec> settings() const = 0;
  // The effect of the named operation (names match byte for byte); Unknown for a name the
  // connector does not know. Operations only the host calls have their effect too.
  virtual Effect effect(std::string_view operation) const noexcept = 0;
  // The operations callers may list, in the connector's order (host-only ones left out).
  virtual std::vector<std::string_view> operations() const = 0;
  // Runs `operation` with `args` for `context`: its JSON value, or throws (ConnectorError,
  // MessageError, the host's errors, InferenceCancelled).
  virtual json::Value call(ConnectorHost& host, const ConnectorContext& context,
                           std::string_view operation, json::Value args,
                           std::stop_token stop) const = 0;
};

// All twelve connectors, always listed in the same order: first meridianlink and sync1, then
// fineract and memberclose, the hosting pair cloudflare and podman, oidc-signin, the mail
// connectors norva-inbox, sendgrid, postmark and cloudflare-email, and last cuanswers. The list is
// cheap to build (pointers to the process-wide objects); build it whenever it is needed.
std::vector<const Connector*> all_connectors();

// The first connector whose id equals `id` byte for byte, or null.
const Connector* find_connector(std::string_view id);

}  // namespace norva::connectors
