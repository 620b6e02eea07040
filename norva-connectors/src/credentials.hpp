// A credential or connection setting of a tool that calls an outside system: the value stored on
// this install under a connected-system key, else a process environment variable.
//
// The stored value comes through the context host's ConnectorHost (connector_host.hpp).
//
// Threads: any; the call blocks on the host. Never fails: a host failure, a blank stored value
// and a missing, blank or non-UTF-8 variable each lead to the next source, and in the end to
// nothing. The host's failure is dropped without a log line.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::connectors {

// The stored value of `key`, trimmed of Unicode white space, when it is not blank; else the
// variable `variable`, trimmed, when it is set, UTF-8 and not blank; else none.
std::optional<std::string> credential_or_env(
    const chat::ChatContext& context, std::string_view key, std::string_view variable,
    const platform::Environment& environment = platform::process_environment(),
    std::stop_token stop = {});

}  // namespace norva::connectors
