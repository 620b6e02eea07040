#include "norva-connectors/src/lib/settings.hpp"

#include <exception>

#include "norva-json/src/text.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::connectors {

std::optional<std::string> read_connector_setting(ConnectorHost& host, std::string_view key,
                                                  std::string_view env_name,
                                                  const platform::Environment& environment,
                                                  std::stop_token stop) {
  std::optional<std::string> stored;
  try {
    stored = host.host_connected_value(key, std::move(stop));
  } catch (const std::exception&) {
    // A store that cannot be read counts as a missing value.
  }
  if (stored && json::is_valid_utf8(*stored) && !json::is_blank(*stored)) {
    return std::string(json::trim_unicode(*stored));
  }
  if (env_name.empty()) return std::nullopt;
  const std::optional<std::string> value = environment.get(env_name);
  if (!value || !json::is_valid_utf8(*value) || json::is_blank(*value)) return std::nullopt;
  return std::string(json::trim_unicode(*value));
}

}  // namespace norva::connectors
