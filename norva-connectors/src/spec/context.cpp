#include "norva-connectors/src/spec/context.hpp"

#include <utility>

namespace norva::connectors {

ConnectorContext new_connector_context() { return ConnectorContext{}; }

ConnectorContext with_granted_providers(ConnectorContext context, ProviderSet providers) {
  context.granted = std::make_shared<const ProviderSet>(std::move(providers));
  return context;
}

ConnectorContext chat_connector_caller(std::string notebook_id) {
  ConnectorContext context;
  context.run_id = notebook_id;
  context.notebook_id = std::move(notebook_id);
  return context;
}

}  // namespace norva::connectors
