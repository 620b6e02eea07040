// What makes a program trusted on this system, which has no code-signature service: the peer
// checks ask whether a running process executes one particular installed file.
//
// An ExecutableRequirement names the files that a process may run: the process passes when the
// file it executes is one of them (same device and inode, so a copy, a rename or a replacement
// of the file doesn't pass). A requirement may also ask for a root-owned location: the file and
// every folder above it owned by root and writable by no one else, so that no user process can
// have replaced the file. The browsers that may start the native host are checked that way; the
// native host that connects to the bridge server by the file alone.
//
// Which files those are is a settings struct (PeerTrustSettings) whose defaults are the
// standard install locations on Linux. The settings deliberately don't come from environment
// variables: the environment of the native host is chosen by whoever starts it, which is the very
// process being checked.
//
// Everything here is a plain value or a function of its arguments; any thread may use it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::platform {

class ProcessInfo;
struct RunningExecutable;

struct ExecutableRequirement {
  std::vector<std::string> paths;  // the accepted files, any one of them
  bool root_owned = false;         // the file and its folders must be root's and no one else's

  // A description for messages: executable "/a" or "/b", and ", in a root-owned location".
  std::string text() const;
};

// None when `exe` satisfies `requirement`, else the reason in plain words. Configured paths
// that don't exist are passed over; a system failure while checking refuses, never passes.
std::optional<std::string> requirement_failure(const RunningExecutable& exe,
                                               const ExecutableRequirement& requirement,
                                               const ProcessInfo& info);

struct PeerTrustSettings {
  // The executables of each browser, under the name of its row in the caller table ("Chrome",
  // "Edge"). Defaults: the install folders of the stable, beta, dev and canary channels of the
  // Linux packages.
  std::map<std::string, std::vector<std::string>, std::less<>> browser_executables = {
      {"Chrome",
       {"/opt/google/chrome/chrome", "/opt/google/chrome-beta/chrome",
        "/opt/google/chrome-unstable/chrome", "/opt/google/chrome-canary/chrome"}},
      {"Edge",
       {"/opt/microsoft/msedge/msedge", "/opt/microsoft/msedge-beta/msedge",
        "/opt/microsoft/msedge-dev/msedge"}},
  };
  // The installed native host, the only program that may use the bridge socket.
  std::string native_host_executable = "/opt/Norva/norva-native-host";

  // The requirement of a browser row: its executables, in a root-owned location. A name without
  // executables gives a requirement that nothing satisfies.
  ExecutableRequirement launcher_requirement(std::string_view browser) const;
  // The requirement of bridge clients: the installed native host.
  ExecutableRequirement native_host_requirement() const;
};

}  // namespace norva::platform
