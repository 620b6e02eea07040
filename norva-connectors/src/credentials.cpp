#include "norva-connectors/src/credentials.hpp"

#include "norva-connectors/src/connector_host.hpp"
#include "norva-json/src/text.hpp"

namespace norva::connectors {

std::optional<std::string> credential_or_env(const chat::ChatContext& context, std::string_view key,
                                             std::string_view variable,
                                             const platform::Environment& environment,
                                             std::stop_token stop) {
  std::optional<std::string> stored;
  try {
    stored = context.service<ConnectorHost>().host_connected_value(key, stop);
  } catch (const std::exception&) {
    // The environment stands in for a store that cannot be read.
  }
  if (stored && json::is_valid_utf8(*stored) && !json::is_blank(*stored)) {
    return std::string(json::trim_unicode(*stored));
  }
  const std::optional<std::string> value = environment.get(variable);
  if (!value || !json::is_valid_utf8(*value) || json::is_blank(*value)) return std::nullopt;
  return std::string(json::trim_unicode(*value));
}

}  // namespace norva::connectors
