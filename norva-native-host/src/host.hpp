// The life of norva-native-host, one process per native-messaging port: check who started it,
// find the bridge socket, connect, check who serves it, relay frames, report the end.
//
// Every failure ends in at most one status frame on standard output and an exit code: 0 after
// app_not_running, app_closed and the end of standard input; 1 after untrusted_caller,
// not_configured, untrusted_app and error. Diagnostics go to standard error as single lines that
// begin "norva-native-host: ".
//
// run_host runs on the calling thread and blocks until the relay ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "norva-platform/src/peer_trust.hpp"

namespace norva::platform {
class Env;
class Environment;
class ProcessInfo;
class UserDirs;
}  // namespace norva::platform

namespace norva::native_host {

struct HostContext {
  std::vector<std::string> args;  // the program name first
  const platform::Environment& env;
  const platform::UserDirs& dirs;
  const platform::ProcessInfo& process;
  platform::Env& platform_env;  // the random source of the relay
  platform::PeerTrustSettings trust;
  bool developer_build = false;  // the program was built as a developer build
  int input_fd = 0;
  int output_fd = 1;
  int diagnostic_fd = 2;
};

// The whole life of the host; returns the exit code.
int run_host(const HostContext& context);

// Writes the status frame to `output_fd`; a failed write is ignored.
void send_status(int output_fd, std::string_view status, std::string_view message);

}  // namespace norva::native_host
