/*
 * Reads one setting from the host's store and then from the environment, and keeps a batch's
 * answers from the store. The two parts meet in the host interface: a reader given a
 * ReadOnceSettingsHost gets a stored value from `answers_` after the first read, while the
 * environment is asked again each time.
 */
#include "norva-connectors/src/lib/settings.hpp"

#include <exception>
#include <utility>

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

std::optional<std::string> ReadOnceSettingsHost::host_connected_value(std::string_view key,
                                                                      std::stop_token stop) {
  {
    const MutexLock lock(mutex_);
    // A kept nullopt counts as an answer too, so a setting known to be missing is not asked for
    // again.
    if (const auto kept = answers_.find(key); kept != answers_.end()) return kept->second;
  }
  // Read without the lock, so a slow host does not hold up reads of other keys. If it throws,
  // nothing has been kept.
  std::optional<std::string> answer = inner().host_connected_value(key, std::move(stop));
  const MutexLock lock(mutex_);
  // Of two reads of one key at once, the first answer kept stays.
  return answers_.try_emplace(std::string(key), std::move(answer)).first->second;
}

}  // namespace norva::connectors
