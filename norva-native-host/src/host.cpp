/*
 * Runs the host as one straight sequence: check the launcher, resolve the bridge address, connect,
 * check the server, relay. Each stage must pass before the next begins, so the relay reads nothing
 * from the browser and sends nothing to the bridge until both peer checks have passed. A stage
 * that stops the run tells the browser through send_status, and some also leave a Diagnostics
 * line. The value run_host returns is the exit code.
 */
#include "norva-native-host/src/host.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "norva-json/src/text.hpp"
#include "norva-native-host/src/address.hpp"
#include "norva-native-host/src/caller.hpp"
#include "norva-native-host/src/frame.hpp"
#include "norva-native-host/src/peer.hpp"
#include "norva-native-host/src/relay.hpp"
#include "norva-native-host/src/status.hpp"
#include "norva-native-host/src/unix_socket.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-platform/src/process.hpp"

namespace norva::native_host {

void send_status(int output_fd, std::string_view status, std::string_view message) {
  FdWriter out(output_fd);
  try {
    write_frame(out, status_frame(status, message));
  } catch (const FrameError&) {
    // The browser may be gone; the exit code still tells what happened.
  }
}

namespace {

class Diagnostics {
 public:
  explicit Diagnostics(int fd) : fd_(fd) {}
  void line(const std::string& text) const {
    std::string out = "norva-native-host: " + text + "\n";
    FdWriter err(fd_);
    try {
      std::string_view rest = out;
      // One write may take only part of the text, so the loop drops the n bytes written and offers
      // the rest. A count of 0 ends it, because retrying could spin forever.
      while (!rest.empty()) {
        size_t n = err.write_some(rest);
        if (n == 0) break;
        rest.remove_prefix(n);
      }
    } catch (const FrameError&) {
      // Standard error is closed: diagnostics are lost, the host goes on.
    }
  }

 private:
  int fd_;
};

std::optional<std::string> own_executable(const platform::ProcessInfo& process) {
  try {
    return process.executable_of(process.own_pid()).path;
  } catch (const platform::ProcessError&) {
    // A failed lookup doesn't end the host; resolve_address is simply given no executable path.
    return std::nullopt;
  }
}

}  // namespace

int run_host(const HostContext& ctx) {
  const Diagnostics diag(ctx.diagnostic_fd);

  // Only the exact value "1" turns this on; an unset variable, an empty one or "true" leaves it
  // false.
  const bool trust_any_caller =
      ctx.env.get(caller::TRUST_ANY_CALLER_VARIABLE) == std::optional<std::string>("1");
  const caller::Checks checks{
      [&] { return check_launcher(CALLER_TABLE, ctx.trust, ctx.process); },
      [&] { return check_own_signature(OWN_REQUIREMENT, ctx.developer_build); },
  };
  PeerCheck launcher =
      caller::check(trust_any_caller, checks, [&](const std::string& l) { diag.line(l); });
  if (auto* refused = std::get_if<Refused>(&launcher)) {
    diag.line(fmt::format("refusing to relay for {}", refused->text()));
    send_status(ctx.output_fd, STATUS_UNTRUSTED_CALLER, MESSAGE_UNTRUSTED_CALLER);
    return 1;
  }

  std::optional<std::string> bridge_variable = ctx.env.get(BRIDGE_VARIABLE);
  // A value that isn't valid UTF-8 is treated as if the variable were not set.
  if (bridge_variable && !json::is_valid_utf8(*bridge_variable)) bridge_variable.reset();
  const BridgeAddress address =
      resolve_address(ctx.args, bridge_variable, own_executable(ctx.process), ctx.dirs);
  switch (address.kind) {
    case BridgeAddress::Kind::NotConfigured:
      send_status(ctx.output_fd, STATUS_NOT_CONFIGURED, address.text);
      return 1;
    case BridgeAddress::Kind::NotRunning:
      diag.line(fmt::format("no bridge address: {}", address.text));
      send_status(ctx.output_fd, STATUS_APP_NOT_RUNNING, MESSAGE_APP_NOT_RUNNING);
      return 0;
    case BridgeAddress::Kind::Found: break;
  }

  UniqueFd connection;
  try {
    connection = connect_unix(address.text);
  } catch (const BridgeError& e) {
    // The browser gets the same status as when no address was found; only this line tells the two
    // cases apart.
    diag.line(fmt::format("can't reach {}: {}", address.text, e.what()));
    send_status(ctx.output_fd, STATUS_APP_NOT_RUNNING, MESSAGE_APP_NOT_RUNNING);
    return 0;
  }

  // This must stay ahead of relay_frames, which is the first to send anything over the connection.
  PeerCheck server = check_socket_server(connection.get(), ctx.process);
  if (auto* refused = std::get_if<Refused>(&server)) {
    diag.line(fmt::format("refusing the bridge at {}: {}", address.text, refused->text()));
    send_status(ctx.output_fd, STATUS_UNTRUSTED_APP, MESSAGE_UNTRUSTED_APP);
    connection.reset();
    return 1;
  }

  const RelayOutcome outcome =
      relay_frames(ctx.input_fd, ctx.output_fd, connection.get(), ctx.platform_env);
  switch (outcome.kind) {
    case RelayOutcome::Kind::Failed:
      send_status(ctx.output_fd, STATUS_ERROR, outcome.error);
      return 1;
    case RelayOutcome::Kind::ConnectionEnded:
      // This outcome arises only while the downward direction has no frame pending, so the status
      // starts at a frame boundary on the output.
      send_status(ctx.output_fd, STATUS_APP_CLOSED, MESSAGE_APP_CLOSED);
      return 0;
    // The browser has ended its side, so no status is sent.
    case RelayOutcome::Kind::InputEnded: break;
  }
  return 0;
}

}  // namespace norva::native_host
