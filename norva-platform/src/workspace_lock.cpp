#include "norva-platform/src/workspace_lock.hpp"

#include "norva-platform/src/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "norva-json/src/text.hpp"
#include "norva-platform/src/process.hpp"

namespace norva::platform {

namespace {

// The folder as messages show it: its bytes, with what is not UTF-8 shown as U+FFFD.
std::string display(const std::filesystem::path& workspace) {
  return json::utf8_lossy(workspace.native());
}

}  // namespace

WorkspaceLockError::WorkspaceLockError(WorkspaceLockErrorKind kind, const std::string& text,
                                       std::filesystem::path workspace, std::exception_ptr cause)
    : KindedError(kind, text, std::move(cause)), workspace_(std::move(workspace)) {}

WorkspaceLockError WorkspaceLockError::held(const std::filesystem::path& workspace) {
  return WorkspaceLockError(
      WorkspaceLockErrorKind::Held,
      fmt::format("another Norva process is using the workspace at {}", display(workspace)),
      workspace, nullptr);
}

WorkspaceLockError WorkspaceLockError::io(const std::filesystem::path& workspace,
                                          std::error_code error) {
  return WorkspaceLockError(WorkspaceLockErrorKind::Io,
                            fmt::format("could not lock the workspace at {}: {}",
                                        display(workspace), system_error_text(error.value())),
                            workspace, std::make_exception_ptr(std::system_error(error)));
}

WorkspaceLock::WorkspaceLock(std::filesystem::path lock_file, int fd) noexcept
    : lock_file_(std::move(lock_file)), fd_(fd) {}

WorkspaceLock::WorkspaceLock(WorkspaceLock&& other) noexcept
    : lock_file_(std::move(other.lock_file_)), fd_(std::exchange(other.fd_, -1)) {}

WorkspaceLock& WorkspaceLock::operator=(WorkspaceLock&& other) noexcept {
  if (this != &other) {
    release();
    lock_file_ = std::move(other.lock_file_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

WorkspaceLock::~WorkspaceLock() { release(); }

void WorkspaceLock::release() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

WorkspaceLock acquire_workspace_lock(const std::filesystem::path& workspace) {
  // The system reads a path only up to its first NUL: such a path would lock (and create) a
  // folder other than the one named.
  if (workspace.native().find('\0') != std::string::npos) {
    throw WorkspaceLockError::io(workspace, std::make_error_code(std::errc::invalid_argument));
  }
  std::error_code ec;
  std::filesystem::create_directories(workspace, ec);
  if (ec) throw WorkspaceLockError::io(workspace, ec);

  std::filesystem::path lock_file = workspace / kWorkspaceLockFileName;
  // Close-on-exec: a child process must not keep the lock alive after this one lets go. Opened
  // without blocking and refused unless it is a regular file, so a FIFO or a device in its
  // place cannot stop the caller (the JavaScript thread).
  const int fd = open_lock_file(lock_file);
  if (fd < 0) throw WorkspaceLockError::io(workspace, {errno, std::system_category()});

  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) throw WorkspaceLockError::held(workspace);
    throw WorkspaceLockError::io(workspace, {err, std::system_category()});
  }
  return WorkspaceLock(std::move(lock_file), fd);
}

}  // namespace norva::platform
