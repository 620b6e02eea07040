/*
 * Looks up a setting for a tool by taking the ConnectorHost out of the chat context and passing
 * it, with the key, the variable name and the environment, to read_connector_setting, which does
 * the whole lookup.
 */
#include "norva-connectors/src/credentials.hpp"

#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/lib/settings.hpp"

namespace norva::connectors {

std::optional<std::string> credential_or_env(const chat::ChatContext& context, std::string_view key,
                                             std::string_view variable,
                                             const platform::Environment& environment,
                                             std::stop_token stop) {
  return read_connector_setting(context.service<ConnectorHost>(), key, variable, environment,
                                std::move(stop));
}

}  // namespace norva::connectors
