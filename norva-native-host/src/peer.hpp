// Peer checks: do we trust the process at the far end of the browser connection? norva-native-host
// checks the process that started it (check_launcher) and the process that serves the bridge socket
// (check_socket_server); the bridge server checks every program that connects to it
// (check_socket_client). Each check returns the Peer that passed or a Refused that names the
// process and the reason; a check never throws for a failure of the system it asks, and never
// passes when the system can't answer.
//
// This system has no code-signature service. A "code signature" is replaced by the file that a
// process runs (norva-platform/src/peer_trust.hpp): a launcher passes when it runs one of its
// browser row's executables from a root-owned location, a bridge client when it runs the
// installed native host. The macOS requirement texts of the tables below are carried for the
// record; nothing here reads them.
//
// The checks are synchronous, share no state and may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norva::platform {
class ProcessInfo;
struct ExecutableRequirement;
struct PeerTrustSettings;
}  // namespace norva::platform

namespace norva::native_host {

// The process on the other side of a check.
struct Peer {
  std::optional<std::string> path;  // its executable
  std::optional<uint32_t> pid;

  // "pid {} ({})", "pid {}", the path alone, or "an unidentified process".
  std::string text() const;
  bool operator==(const Peer&) const = default;
};

struct Refused {
  std::string reason;
  Peer peer;

  // "{peer}: {reason}".
  std::string text() const;
};

using PeerCheck = std::variant<Peer, Refused>;

Refused refuse(const Peer& peer, std::string reason);

// ---- the caller table ------------------------------------------------------------------------

struct WindowsSigner {
  std::string_view publisher;
  std::optional<std::string_view> extended_key_usage;
  std::span<const std::string_view> thumbprints;
};

// A browser that may start the host. `name` selects its executables on this system
// (PeerTrustSettings::browser_executables); the macOS and Windows columns are carried unread.
struct CallerRow {
  std::string_view name;
  std::string_view code_requirement;
  std::string_view windows_executable;
  WindowsSigner windows_signer;
};

inline constexpr std::array<CallerRow, 2> CALLER_TABLE{{
    {"Chrome",
     R"((identifier "com.google.Chrome" or identifier "com.google.Chrome.beta" or identifier "com.google.Chrome.dev" or identifier "com.google.Chrome.canary") and anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] and certificate leaf[field.1.2.840.113635.100.6.1.13] and certificate leaf[subject.OU] = "EQHXZ8M8AV")",
     "chrome.exe",
     {"Google LLC", std::nullopt, {}}},
    {"Edge",
     R"((identifier "com.microsoft.edgemac" or identifier "com.microsoft.edgemac.Beta" or identifier "com.microsoft.edgemac.Dev" or identifier "com.microsoft.edgemac.Canary") and anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] and certificate leaf[field.1.2.840.113635.100.6.1.13] and certificate leaf[subject.OU] = "UBF8T346G9")",
     "msedge.exe",
     {"Microsoft Corporation", std::nullopt, {}}},
}};

// The maker's Developer ID requirement (the host's own signature) and the requirement that a
// bridge client must meet on macOS; carried, not read on this system.
inline constexpr std::string_view OWN_REQUIREMENT =
    R"(anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] and certificate leaf[field.1.2.840.113635.100.6.1.13] and certificate leaf[subject.OU] = "Q3V8N5T1RM")";
inline constexpr std::string_view NATIVE_HOST_REQUIREMENT =
    R"(identifier "com.merivane.norva-native-host" and anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] and certificate leaf[field.1.2.840.113635.100.6.1.13] and certificate leaf[subject.OU] = "Q3V8N5T1RM")";

// ---- checks ----------------------------------------------------------------------------------

// The other end of a connected Unix-domain socket runs as this process's effective user.
// Refusals: "can't read its credentials: {}" (unidentified peer), "it runs as uid {}, not this
// user ({})".
PeerCheck check_peer_uid(int socket_fd, const platform::ProcessInfo& info);

// The process serving the bridge socket: the same user, nothing more.
PeerCheck check_socket_server(int socket_fd, const platform::ProcessInfo& info);

// The host's parent satisfies one of `requirements`. A parent id of 1 refuses at once ("its
// parent had already exited"); the parent id is read again at the end and a change refuses with
// "it exited during the check (the parent is now pid {})".
PeerCheck check_process_signature(std::span<const platform::ExecutableRequirement> requirements,
                                  const platform::ProcessInfo& info);

// The host was started by one of the browsers of `rows`, in table order.
PeerCheck check_launcher(std::span<const CallerRow> rows,
                         const platform::PeerTrustSettings& settings,
                         const platform::ProcessInfo& info);

// A program connecting to the bridge server: the same user and, unless `trust_unsigned_host`,
// the installed native host (check_client_signature).
PeerCheck check_socket_client(int socket_fd, const platform::ExecutableRequirement& native_host,
                              bool trust_unsigned_host, const platform::ProcessInfo& info);

// `peer` (as the credentials gave it) runs an executable that satisfies `requirement`; fills in
// the peer's path. Refusal: "its executable doesn't satisfy {}: {}".
PeerCheck check_client_signature(const platform::ExecutableRequirement& requirement, Peer peer,
                                 const platform::ProcessInfo& info);

// ---- the host's own signature ----------------------------------------------------------------

struct OwnSignature {
  enum class Kind { MakerSigned, NotMakerSigned, Undetermined };
  Kind kind;
  std::string text;  // the reason (NotMakerSigned) or the error (Undetermined)
};

// Whether the running host carries the maker's signature. This system can't verify signatures,
// so the answer is Undetermined, except for a build that declares itself a developer build
// (`developer_build`, fixed when the program is built), which is NotMakerSigned.
OwnSignature verify_own_signature(std::string_view requirement, bool developer_build);
OwnSignature check_own_signature(std::string_view requirement, bool developer_build);

}  // namespace norva::native_host
