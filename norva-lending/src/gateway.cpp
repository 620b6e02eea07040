/*
 * Carries operations on one provider's loan-origination system through the connector layer. The
 * factory reads the granted providers from the host's connector service and puts them in a new
 * context; the gateway then uses that context both for its calls and for the submission check.
 */
#include "norva-lending/src/gateway.hpp"

#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/lib/gate.hpp"

namespace norva::lending {

json::Value LendingLosGateway::call_operation(std::string_view operation, json::Value args,
                                              std::stop_token stop) {
  return connectors::call_connector(host_->service<connectors::ConnectorHost>(), context_,
                                    provider_, operation, std::move(args), stop);
}

bool LendingLosGateway::submission_enabled(std::stop_token) {
  try {
    return connectors::connector_op_allowed(
        context_, provider_, connectors::Effect::Mutate,
        host_->service<connectors::ConnectorHost>().host_environment());
  } catch (const std::exception&) {
    // A failure while asking the gate counts as a refusal, so the caller sees submission as off,
    // not an error.
    return false;
  }
}

platform::Env& LendingLosGateway::env() const { return host_->host_env(); }

LendingLosGateway lending_connector_context(std::shared_ptr<chat::ChatHost> host,
                                            std::string_view provider, std::stop_token stop) {
  connectors::ProviderSet granted =
      host->service<connectors::ConnectorHost>().host_granted_providers(stop);
  connectors::ConnectorContext context =
      connectors::with_granted_providers(connectors::new_connector_context(), std::move(granted));
  return LendingLosGateway(std::string(provider), std::move(context), std::move(host));
}

}  // namespace norva::lending
