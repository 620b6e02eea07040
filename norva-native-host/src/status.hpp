// Status frames: how norva-native-host, and the bridge server when it refuses a program, tell
// the extension what happened. The payload is a compact JSON object with the string members
// `message`, `status` and `type` (always "status"), in that order.
#pragma once

#include <string>
#include <string_view>

namespace norva::native_host {

// Status codes and the fixed messages that go with them.
inline constexpr std::string_view STATUS_UNTRUSTED_CALLER = "untrusted_caller";
inline constexpr std::string_view STATUS_NOT_CONFIGURED = "not_configured";
inline constexpr std::string_view STATUS_APP_NOT_RUNNING = "app_not_running";
inline constexpr std::string_view STATUS_UNTRUSTED_APP = "untrusted_app";
inline constexpr std::string_view STATUS_ERROR = "error";
inline constexpr std::string_view STATUS_APP_CLOSED = "app_closed";
inline constexpr std::string_view STATUS_REFUSED = "refused";

inline constexpr std::string_view MESSAGE_UNTRUSTED_CALLER =
    "Only Chrome or Edge can use Norva's browser connection. If your browser just updated, "
    "relaunch it.";
inline constexpr std::string_view MESSAGE_APP_NOT_RUNNING =
    "Norva isn't running, or its browser connection is off.";
inline constexpr std::string_view MESSAGE_UNTRUSTED_APP =
    "Something other than Norva is answering Norva's browser connection on this computer.";
inline constexpr std::string_view MESSAGE_APP_CLOSED = "Norva was closed.";
inline constexpr std::string_view MESSAGE_REFUSED =
    "Norva couldn't verify the program connecting to it.";

// The payload of a status frame. Never fails.
std::string status_frame(std::string_view status, std::string_view message);

}  // namespace norva::native_host
