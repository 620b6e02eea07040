// Which base addresses a connector may send to. Anything starting with exactly "https://" is fine.
// Plain http is allowed only for this machine: the address starts with exactly "http://", its
// authority (up to the first "/", "?" or "#") holds no "@", and its host (inside "[...]" for a
// bracketed one, else up to the first ":") is exactly "localhost", "127.0.0.1" or "::1", with any
// port. Everything else fails, so a key sent to the address never travels in the clear to another
// host. Pure; any thread.
#pragma once

#include <string_view>

namespace norva::connectors {

bool is_secure_base_url(std::string_view url) noexcept;

}  // namespace norva::connectors
