// What the host's operation files share: the answer of an operation whose service is not part of
// this addon yet.
#pragma once

#include <string_view>

namespace norva::chat_host {

// Throws HostError NotBuilt "{service} is not built into this addon yet".
[[noreturn]] void not_built(std::string_view service);

}  // namespace norva::chat_host
