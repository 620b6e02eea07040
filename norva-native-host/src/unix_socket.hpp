// Small pieces for Unix-domain stream sockets shared by the host and the bridge server: an
// owning file descriptor, the socket address of a path, and a connect.
#pragma once

#include <sys/un.h>

#include <string>
#include <utility>

#include "norva-native-host/src/bridge_error.hpp"

namespace norva::native_host {

// Owns one file descriptor and closes it.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// The socket address of `path`. Throws BridgeError (BadAddress) when the path holds a NUL byte
// or doesn't fit the address with its terminating zero (108 bytes or more here).
sockaddr_un unix_address(const std::string& path);

// A blocking stream socket connected to the socket at `path`. Throws BridgeError.
UniqueFd connect_unix(const std::string& path);

}  // namespace norva::native_host
