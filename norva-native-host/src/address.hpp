// Where the bridge socket is: the address search of norva-native-host, and the published-address
// file `native-bridge.json` that the bridge server writes and both sides read.
//
// `native-bridge.json` is a compact JSON object with one string member `address`, the socket
// path. It lies in the application's data folder: on this system $XDG_CONFIG_HOME (when it is an
// absolute path) or ~/.config, then the application's folder name, which `native-host.json`
// (member `appName`, beside the host's executable) tells the host.
//
// Plain functions of their arguments plus file reads; any thread may call them. Outcomes are
// values; nothing here throws except for memory exhaustion.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace norva::platform {
class UserDirs;
}

namespace norva::native_host {

inline constexpr std::string_view PUBLISHED_FILE_NAME = "native-bridge.json";
inline constexpr std::string_view SIDECAR_FILE_NAME = "native-host.json";
inline constexpr std::string_view BRIDGE_VARIABLE = "NORVA_NATIVE_BRIDGE";

struct BridgeAddress {
  enum class Kind { Found, NotConfigured, NotRunning };
  Kind kind;
  std::string text;  // the socket path (Found) or the message

  bool operator==(const BridgeAddress&) const = default;
};

// The compact JSON text of `native-bridge.json` naming `address`.
std::string published_address_json(std::string_view address);

// Reads `native-bridge.json` at `path`: Found with its address; NotRunning with "{} doesn't
// exist"; NotConfigured with "can't read {}: {}" or "can't parse {}: {}".
BridgeAddress read_published_address(const std::string& path);

// The address search: `--bridge` and the argument after it, else the bridge variable when not
// empty, else `native-bridge.json` in the data folder named by `native-host.json` beside
// `executable`. `args` includes the program name; `bridge_variable` is NORVA_NATIVE_BRIDGE.
BridgeAddress resolve_address(std::span<const std::string> args,
                              const std::optional<std::string>& bridge_variable,
                              const std::optional<std::string>& executable,
                              const platform::UserDirs& dirs);

}  // namespace norva::native_host
