/*
 * Forwards loan-system operations to the connector host found through the chat context, and asks
 * the connector gate whether the provider may make changes. Both paths look the host up anew on
 * each call, so the gateway keeps nothing but the borrowed context and provider name.
 */
#include "norva-loan-application/src/los/kit_gateway.hpp"

#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/lib/gate.hpp"
#include "norva-connectors/src/spec/context.hpp"

namespace norva::loan_application {

json::Value KitLosGateway::call_operation(std::string_view operation, json::Value args,
                                          std::stop_token stop) {
  return connectors::run_los_connector_op(context_.service<connectors::ConnectorHost>(),
                                          context_.notebook_id, provider_, operation,
                                          std::move(args), stop);
}

bool KitLosGateway::submission_enabled(std::stop_token stop) {
  if (provider_ == kStaffProvider) return true;
  try {
    connectors::ConnectorHost& host = context_.service<connectors::ConnectorHost>();
    // The notebook plays no part here: a fresh context gains just the providers the host reports
    // as granted. An error while reading those grants also ends as false.
    const connectors::ConnectorContext granted = connectors::with_granted_providers(
        connectors::new_connector_context(), host.host_granted_providers(stop));
    return connectors::connector_op_allowed(granted, provider_, connectors::Effect::Mutate,
                                            host.host_environment());
  } catch (const std::exception&) {
    return false;  // a host without the service grants nothing
  }
}

platform::Env& KitLosGateway::env() const { return context_.host->host_env(); }

}  // namespace norva::loan_application
