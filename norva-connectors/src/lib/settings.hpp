// The one reader of connector settings.
//
// read_connector_setting asks the host for the Connected Systems value stored under `key`; a
// value that is not blank after trimming white space is the result, trimmed. A missing or blank
// value, or a failed read (dropped without a trace), falls to the environment variable
// `env_name` of `environment`: set, valid UTF-8 and not blank, it is the result, trimmed. An
// empty name, and every other case, gives none. It never fails and keeps nothing: each call
// reads afresh, so a changed setting applies to the next operation. Nothing of a setting is
// logged.
//
// Threads: any; the call blocks on the host.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-connectors/src/connector_host.hpp"

namespace norva::platform {
class Environment;
}

namespace norva::connectors {

std::optional<std::string> read_connector_setting(ConnectorHost& host, std::string_view key,
                                                  std::string_view env_name,
                                                  const platform::Environment& environment,
                                                  std::stop_token stop);

}  // namespace norva::connectors
