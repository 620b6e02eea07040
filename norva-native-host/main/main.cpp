// norva-native-host: the native-messaging host that Chrome or Edge start for the browser
// extension. Everything but the process entry lives in the norva_native_host library.
#include <csignal>
#include <exception>
#include <string>
#include <vector>

#include <unistd.h>

#include "norva-native-host/src/host.hpp"
#include "norva-platform/src/dirs.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-platform/src/process.hpp"

#ifndef NORVA_NATIVE_HOST_DEVELOPER_BUILD
#define NORVA_NATIVE_HOST_DEVELOPER_BUILD 0
#endif

int main(int argc, char** argv) {
  // A browser that closes the port mid-write must end the relay with an error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  using namespace norva::native_host;
  try {
    const HostContext context{
        std::vector<std::string>(argv, argv + argc),
        norva::platform::process_environment(),
        norva::platform::process_user_dirs(),
        norva::platform::system_process_info(),
        norva::platform::default_env(),
        norva::platform::PeerTrustSettings{},
        NORVA_NATIVE_HOST_DEVELOPER_BUILD != 0,
    };
    return run_host(context);
  } catch (const std::exception& e) {
    const std::string line = std::string("norva-native-host: ") + e.what() + "\n";
    [[maybe_unused]] ssize_t ignored = ::write(2, line.data(), line.size());
    return 1;
  }
}
