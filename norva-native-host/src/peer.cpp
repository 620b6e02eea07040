/*
 * Decides whether another process is acceptable from what the system reports about it: socket
 * credentials, the parent id and the executable it runs. A check fills in a Peer as it learns
 * more, then returns it or wraps it with a reason in a Refused, so a refusal names as much as was
 * known by then. Launcher checks pass from the table rows through the parent's executable to a
 * second reading of the parent id. Socket checks start with the uid, and for bridge clients may go
 * on to the executable.
 */
#include "norva-native-host/src/peer.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "norva-platform/src/peer_trust.hpp"
#include "norva-platform/src/process.hpp"

namespace norva::native_host {

std::string Peer::text() const {
  if (pid && path) return fmt::format("pid {} ({})", *pid, *path);
  if (pid) return fmt::format("pid {}", *pid);
  if (path) return *path;
  return "an unidentified process";
}

std::string Refused::text() const { return fmt::format("{}: {}", peer.text(), reason); }

Refused refuse(const Peer& peer, std::string reason) { return Refused{std::move(reason), peer}; }

PeerCheck check_peer_uid(int socket_fd, const platform::ProcessInfo& info) {
  platform::PeerCredentials cred;
  try {
    cred = info.peer_credentials(socket_fd);
  } catch (const platform::ProcessError& e) {
    return refuse(Peer{}, fmt::format("can't read its credentials: {}", e.what()));
  }
  Peer peer{std::nullopt, cred.pid};
  const uint32_t mine = info.effective_uid();
  // The ids must be equal, so even root is refused when this process runs as another user: with
  // `mine` 1000, a peer with uid 0 fails.
  if (cred.uid != mine)
    return refuse(peer, fmt::format("it runs as uid {}, not this user ({})", cred.uid, mine));
  return peer;
}

PeerCheck check_socket_server(int socket_fd, const platform::ProcessInfo& info) {
  return check_peer_uid(socket_fd, info);
}

namespace {

// The executable of `peer`, whose process id is known; fills in the peer's path. A refusal when
// the system can't tell.
std::variant<platform::RunningExecutable, Refused> executable_of(
    Peer& peer, const platform::ProcessInfo& info) {
  try {
    platform::RunningExecutable exe = info.executable_of(*peer.pid);
    // Stored in the caller's peer, so that later refusals name the file as well as the pid. Both
    // callers make sure that the pid is set before they call.
    peer.path = exe.path;
    return exe;
  } catch (const platform::ProcessError& e) {
    return refuse(peer, fmt::format("the system can't tell its executable: {}", e.what()));
  }
}

// Steps before the second reading of the parent id.
PeerCheck check_parent(int64_t parent,
                       std::span<const platform::ExecutableRequirement> requirements,
                       const platform::ProcessInfo& info, Peer& peer) {
  // The id is a signed 64-bit number. Without this test the cast below would wrap a value such as
  // 4294967297 to 1 and name a different process.
  if (parent < 0 || parent > std::numeric_limits<uint32_t>::max())
    return refuse(peer, "its pid is out of range");
  peer.pid = static_cast<uint32_t>(parent);
  auto found = executable_of(peer, info);
  if (auto* refused = std::get_if<Refused>(&found)) return std::move(*refused);
  const auto& exe = std::get<platform::RunningExecutable>(found);
  std::vector<std::string> failures;
  for (const auto& requirement : requirements) {
    auto failure = platform::requirement_failure(exe, requirement, info);
    // One satisfied requirement is enough, and the rest are not tried. An empty span skips the
    // loop and ends in the refusal below.
    if (!failure) return peer;
    // Equal failure texts are listed once, while the count in the message still covers every
    // requirement.
    if (std::find(failures.begin(), failures.end(), *failure) == failures.end())
      failures.push_back(*failure);
  }
  return refuse(peer,
                fmt::format("its executable satisfies none of the {} expected requirements: {}",
                            requirements.size(), fmt::join(failures, "; ")));
}

}  // namespace

PeerCheck check_process_signature(std::span<const platform::ExecutableRequirement> requirements,
                                  const platform::ProcessInfo& info) {
  const int64_t parent = info.parent_pid();
  Peer peer;
  // A process whose parent exits is commonly handed to pid 1, so examining that process would say
  // nothing about the launcher.
  if (parent == 1) {
    peer.pid = 1;
    return refuse(peer, "its parent had already exited");
  }
  // `peer` is passed by reference, so the refusal after the second reading can still name the pid
  // and path found here.
  PeerCheck outcome = check_parent(parent, requirements, info, peer);
  // A process gets a new parent when its parent exits, and the old pid can then be reused. An
  // unchanged id ties the executable just examined to the real parent. If the id went from 4120 to
  // 1, this refusal replaces the outcome, even one that passed.
  const int64_t now = info.parent_pid();
  if (now != parent)
    return refuse(peer, fmt::format("it exited during the check (the parent is now pid {})", now));
  return outcome;
}

PeerCheck check_launcher(std::span<const CallerRow> rows,
                         const platform::PeerTrustSettings& settings,
                         const platform::ProcessInfo& info) {
  std::vector<platform::ExecutableRequirement> requirements;
  requirements.reserve(rows.size());
  // Rows keep their table order, so requirements are tried and failures listed in that order.
  for (const auto& row : rows) requirements.push_back(settings.launcher_requirement(row.name));
  return check_process_signature(requirements, info);
}

PeerCheck check_socket_client(int socket_fd, const platform::ExecutableRequirement& native_host,
                              bool trust_unsigned_host, const platform::ProcessInfo& info) {
  PeerCheck uid = check_peer_uid(socket_fd, info);
  // `trust_unsigned_host` skips only the executable check; a peer that failed the uid check is
  // still refused.
  if (trust_unsigned_host || std::holds_alternative<Refused>(uid)) return uid;
  return check_client_signature(native_host, std::get<Peer>(std::move(uid)), info);
}

PeerCheck check_client_signature(const platform::ExecutableRequirement& requirement, Peer peer,
                                 const platform::ProcessInfo& info) {
  // executable_of dereferences the pid, so a peer without one has to be turned away first.
  if (!peer.pid) return refuse(peer, "the system didn't give its process id");
  auto found = executable_of(peer, info);
  if (auto* refused = std::get_if<Refused>(&found)) return std::move(*refused);
  if (auto failure = platform::requirement_failure(std::get<platform::RunningExecutable>(found),
                                                   requirement, info)) {
    return refuse(
        peer, fmt::format("its executable doesn't satisfy {}: {}", requirement.text(), *failure));
  }
  return peer;
}

// The requirement is ignored and MakerSigned is never returned here; the build flag alone picks
// the answer.
OwnSignature verify_own_signature(std::string_view /*requirement*/, bool developer_build) {
  if (developer_build) return {OwnSignature::Kind::NotMakerSigned, "it is a developer build"};
  return {OwnSignature::Kind::Undetermined, "this system has no code-signature service to ask"};
}

OwnSignature check_own_signature(std::string_view requirement, bool developer_build) {
  return verify_own_signature(requirement, developer_build);
}

}  // namespace norva::native_host
