// Helpers of the native-host tests: temporary folders, child processes with piped standard
// streams, frames over descriptors, and a log of bridge events to wait on.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "norva-native-host/src/bridge_server.hpp"
#include "norva-native-host/src/unix_socket.hpp"

namespace norva::native_host::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// A child process whose standard input, output and error are pipes held by the test.
class Child {
 public:
  // Runs `exe` with `args` (program name first) and exactly the environment `env`.
  Child(const std::string& exe, const std::vector<std::string>& args,
        const std::vector<std::string>& env);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  int in() const { return in_.get(); }
  int out() const { return out_.get(); }
  void close_in() { in_.reset(); }
  // Waits for the exit and returns the exit code (-1 after a signal).
  int wait();
  // Everything the child wrote to standard error, once it has closed it.
  std::string read_err();

 private:
  pid_t pid_ = -1;
  UniqueFd in_, out_, err_;
  std::optional<int> status_;
};

std::string read_all(int fd);
void send_frame(int fd, std::string_view payload);
// The next frame, or none at the end of the stream.
std::optional<std::string> receive_frame(int fd);

// The environment of a host started by the tests: PATH and HOME of this process and `extra`.
std::vector<std::string> host_env(std::vector<std::string> extra);

// Records bridge events from the server thread; the test thread waits for them.
class EventLog {
 public:
  BridgeEventSink sink();
  // Waits (at most 20 s, against hangs) until `count` events have arrived; returns them all.
  std::vector<BridgeEvent> wait_for(size_t count);
  std::vector<BridgeEvent> snapshot();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<BridgeEvent> events_;
};

}  // namespace norva::native_host::testing
