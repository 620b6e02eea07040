/*
 * Turns a path into a connected socket: unix_address validates and copies the path, connect_unix
 * opens and connects, and UniqueFd closes the socket if any later step throws. System failures
 * carry their errno in a BridgeError.
 */
#include "norva-native-host/src/unix_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "norva-platform/src/process.hpp"

namespace norva::native_host {

BridgeError BridgeError::system(int err) {
  return BridgeError(BridgeErrorKind::System, platform::system_error_text(err), err);
}

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

sockaddr_un unix_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The system reads a pathname only up to its first NUL, so a longer string would silently name
  // another socket.
  if (path.find('\0') != std::string::npos) {
    throw BridgeError(BridgeErrorKind::BadAddress, "the socket path holds a NUL byte");
  }
  // One byte is kept for the terminator, which the zeroed `addr` already supplies: with a 108-byte
  // field, 107 bytes fit and 108 are refused.
  if (path.size() >= sizeof addr.sun_path) {
    throw BridgeError(
        BridgeErrorKind::BadAddress,
        fmt::format("the socket path is {} bytes long; a socket address holds at most {}",
                    path.size(), sizeof addr.sun_path - 1));
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

UniqueFd connect_unix(const std::string& path) {
  const sockaddr_un addr = unix_address(path);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw BridgeError::system(errno);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (errno != EINTR) throw BridgeError::system(errno);
  // Interrupted: the connect goes on by itself. Wait until the socket is writable, then take
  // its pending error.
  pollfd p{fd.get(), POLLOUT, 0};
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) throw BridgeError::system(errno);
  }
  int err = 0;
  socklen_t len = sizeof err;
  // Success here means only that the option was read; the result of the connect itself is in
  // `err`, where 0 means connected.
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
    throw BridgeError::system(errno);
  if (err != 0) throw BridgeError::system(err);
  return fd;
}

}  // namespace norva::native_host
