/*
 * Turns one loan-origination step into a gated connector call made for a notebook, with the grants
 * asked of the host at the time of the step.
 */
#include <utility>

#include "norva-connectors/src/lib/gate.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors {

json::Value run_los_connector_op(ConnectorHost& host, std::string_view notebook_id,
                                 std::string_view system, std::string_view operation,
                                 json::Value args, std::stop_token stop) {
  // Tested before the grants are read, so a staff step never touches the host.
  if (system == "staff") throw MessageError("The staff queue has no system to call");
  ConnectorContext context = with_granted_providers(chat_connector_caller(std::string(notebook_id)),
                                                    host.host_granted_providers(stop));
  return call_connector(host, context, system, operation, std::move(args), std::move(stop));
}

}  // namespace norva::connectors
