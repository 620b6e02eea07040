// The JSON fetch of the chat tools that read an outside service's JSON answer: one GET through
// the context host's connector HTTP exchange (ConnectorHost, connector_host.hpp).
//
// Threads: any; the call blocks on the host.
#pragma once

#include <stop_token>
#include <string_view>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::connectors {

// The User-Agent of the JSON fetches.
inline constexpr std::string_view kFetchUserAgent = "norva-agent";

// GET `url` with one header ("user-agent", kFetchUserAgent) and read the body as JSON. A status
// outside 200..299 fails with chat::HostError "HTTP {status}"; a body that is not JSON fails with
// the JSON reader's error.
json::Value fetch_json(const chat::ChatContext& context, std::string_view url,
                       std::stop_token stop = {});

}  // namespace norva::connectors
