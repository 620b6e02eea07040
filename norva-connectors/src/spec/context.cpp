/*
 * Builds the contexts that connector calls carry and looks up artifacts in the notebook a context
 * names.
 */
#include "norva-connectors/src/spec/context.hpp"

#include <utility>

namespace norva::connectors {

ConnectorContext new_connector_context() { return ConnectorContext{}; }

ConnectorContext with_granted_providers(ConnectorContext context, ProviderSet providers) {
  // The pointer is replaced and the old set left untouched, so other contexts sharing that set
  // keep their grants.
  context.granted = std::make_shared<const ProviderSet>(std::move(providers));
  return context;
}

ConnectorContext chat_connector_caller(std::string notebook_id) {
  ConnectorContext context;
  // Copied before the move on the next line empties the parameter.
  context.run_id = notebook_id;
  context.notebook_id = std::move(notebook_id);
  return context;
}

std::optional<ConnectorArtifact> run_artifact(ConnectorHost& host, const ConnectorContext& context,
                                              std::string_view artifact_id, std::stop_token stop) {
  if (context.run_id.empty()) return std::nullopt;
  return host.host_get_artifact(context.run_id, artifact_id, std::move(stop));
}

}  // namespace norva::connectors
