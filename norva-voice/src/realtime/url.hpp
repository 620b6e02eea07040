// The WebSocket addresses of the provider's services.
#pragma once

#include <string>
#include <string_view>

namespace norva::voice {

// The default xAI API base address: the inference registry's, one constant for chat and voice.
std::string default_xai_base_url();

// The WebSocket address of `path` under `base` (trimmed, every trailing "/" removed; blank: the
// default base): https becomes wss and http ws, ws and wss stay, anything else gets "wss://" in
// front; then one "/" and the path without its leading slashes.
std::string provider_socket_url(std::string_view base, std::string_view path);

// `text` with every byte but ASCII letters, digits, "-", ".", "_" and "~" written as "%" and
// two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

}  // namespace norva::voice
