// Whether an address names a server on this machine over plain http: the text begins with
// "http://", the host is exactly "localhost", "127.0.0.1" or "[::1]", and a ":" with a port, or a
// path, query or fragment, may follow it; user information ("@" before the host) is refused. The
// comparison is by exact bytes: "LOCALHOST" and "https://" addresses do not pass.
//
// Pure; any thread.
#pragma once

#include <string_view>

namespace norva::connectors {

bool is_loopback_http_url(std::string_view url) noexcept;

}  // namespace norva::connectors
