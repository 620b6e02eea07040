// The connector gate and the one gated call path.
//
// call_connector finds the connector by exact id (else Refused UnknownProvider), asks it for the
// operation's effect and decides, the read-only test before the grant test:
//   Read     runs;
//   Write    refused ReadOnly in a read-only context, else runs;
//   Mutate   refused ReadOnly in a read-only context; else, when connector_op_allowed, writes
//            "[connect] running gated MUTATE op {provider}/{operation}\n" to the operator's
//            lines and runs; else refused MutateNotGranted;
//   Send     the same with "[connect] running gated SEND op {provider}/{operation}\n" and
//            SendNotGranted;
//   Unknown  refused UnknownOperation.
// Running is the connector's `call`, whose value or error is the result, unchanged. A refusal is
// ConnectorError Refused with its GrantError, and no connector code runs for it.
//
// NORVA_CONNECTOR_ALLOW_MUTATE. The shipped library never reads it. A development build of the
// gate (compiled with NORVA_CONNECTORS_DEVELOPMENT_BUILD=1, only for the test program
// norva_connectors_dev_tests) reads it at each gated call for the providers of the legacy
// allowance ("sync1" alone): a value that lists the provider among its comma-separated pieces
// (each trimmed) lets that provider's Mutate and Send operations through for any caller, and
// each call so let through writes, besides the operator's line, one warning log line naming the
// provider, the operation and the variable. Only that build points at the variable in the
// MutateNotGranted text (`legacy_env`).
//
// Threads: any, any number of calls at once; nothing is locked or kept.
#pragma once

#include <stop_token>
#include <string_view>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/spec/context.hpp"
#include "norva-connectors/src/spec/records.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::platform {
class Environment;
}

namespace norva::connectors {

// Whether an operation of `effect` on `provider` may run for `context`: Read and Write always
// (the read-only test is the call path's); Mutate and Send when `provider` is in the context's
// granted set, or, in a development build, through the legacy allowance (`environment`'s
// NORVA_CONNECTOR_ALLOW_MUTATE); anything else no.
bool connector_op_allowed(const ConnectorContext& context, std::string_view provider, Effect effect,
                          const platform::Environment& environment);

// Whether this build honours NORVA_CONNECTOR_ALLOW_MUTATE for `provider` (the MutateNotGranted
// refusal's `legacy_env`).
bool honours_allow_mutate(std::string_view provider) noexcept;

// The gated call path (above). The variable is read from the host's environment; `lines`
// receives the operator's lines.
json::Value call_connector(ConnectorHost& host, const ConnectorContext& context,
                           std::string_view provider, std::string_view operation, json::Value args,
                           std::stop_token stop, const sdk::OperatorLineWriter& lines);
// The same, writing the operator's lines as warning lines (sdk::operator_line_writer).
json::Value call_connector(ConnectorHost& host, const ConnectorContext& context,
                           std::string_view provider, std::string_view operation, json::Value args,
                           std::stop_token stop);

// The loan-origination step of an adapter whose system is `system`: "staff" (the staff queue)
// fails with MessageError "The staff queue has no system to call"; any other system runs
// call_connector with `system` as provider, for the step's notebook (both texts) with the
// installation's grants (host_granted_providers), not read-only.
json::Value run_los_connector_op(ConnectorHost& host, std::string_view notebook_id,
                                 std::string_view system, std::string_view operation,
                                 json::Value args, std::stop_token stop);

}  // namespace norva::connectors
