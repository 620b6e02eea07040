/*
 * Answers questions about processes and files straight from Linux: who is at the other end of a
 * socket, which file a process runs, a file's owner and its canonical path. A failed call becomes
 * a ProcessError built from errno, except where the result has room for an absent value. The
 * answering object holds no state, so its methods can be called in any order.
 */
#include "norva-platform/src/process.hpp"

#include "norva-error/src/no_destructor.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace norva::platform {

std::string system_error_text(int err) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not live in `buf`.
  const char* text = strerror_r(err, buf, sizeof buf);
  // Converting to std::string copies the text before buf goes out of scope.
  return text;
}

ProcessError::ProcessError(int err) : Error(system_error_text(err)), errno_(err) {}

namespace {

// Both numbers are needed: an inode number is unique only within its device.
FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::optional<std::string> read_link(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long target silently: a 300-byte target fills all 256 bytes, so n is not
    // below the size, and the retry with 512 accepts 300.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);  // possibly truncated: try again with more room
  }
}

class SystemProcessInfo final : public ProcessInfo {
 public:
  uint32_t effective_uid() const override { return static_cast<uint32_t>(::geteuid()); }
  int64_t parent_pid() const override { return static_cast<int64_t>(::getppid()); }
  uint32_t own_pid() const override { return static_cast<uint32_t>(::getpid()); }

  PeerCredentials peer_credentials(int socket_fd) const override {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
      throw ProcessError(errno);
    // A shorter answer would leave part of cred unfilled.
    if (len != sizeof cred) throw ProcessError(EINVAL);
    PeerCredentials out;
    out.uid = static_cast<uint32_t>(cred.uid);
    // The kernel reports 0 when the peer's process isn't visible from this pid namespace.
    if (cred.pid > 0) out.pid = static_cast<uint32_t>(cred.pid);
    return out;
  }

  RunningExecutable executable_of(uint32_t pid) const override {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    struct stat st {};
    // stat through the link reaches the file the process runs, even after a rename or delete.
    if (::stat(link.c_str(), &st) != 0) throw ProcessError(errno);
    RunningExecutable out;
    out.identity = identity_of(st);
    // An unreadable link only leaves the path absent; the identity is already known.
    out.path = read_link(link);
    return out;
  }

  std::optional<FileStatus> file_status(const std::string& path) const override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      // ENOTDIR means a parent in the path is not a directory, so nothing can exist below it.
      if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
      throw ProcessError(errno);
    }
    return FileStatus{identity_of(st), static_cast<uint32_t>(st.st_uid),
                      static_cast<uint32_t>(st.st_mode)};
  }

  std::string canonical_path(const std::string& path) const override {
    // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) throw ProcessError(errno);
    return resolved.get();
  }
};

}  // namespace

const ProcessInfo& system_process_info() {
  static const norva::NoDestructor<SystemProcessInfo> info;
  return *info;
}

}  // namespace norva::platform
