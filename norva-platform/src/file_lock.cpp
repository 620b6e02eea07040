/*
 * Takes an flock by retrying a non-blocking attempt until it succeeds or the deadline passes, then
 * ties the descriptor to a movable owner whose destruction closes it and so releases the lock.
 */
#include "norva-platform/src/file_lock.hpp"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "norva-platform/src/env.hpp"
#include "norva-platform/src/files.hpp"

namespace norva::platform {

FileLock FileLock::acquire(const std::filesystem::path& file, Env& env,
                           std::chrono::milliseconds timeout) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  const int fd = open_lock_file(file, 0600);
  if (fd < 0) throw std::system_error(errno, std::system_category(), "open " + file.string());
  const auto deadline = env.monotonic_now() + timeout;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(fd);
    const int err = errno;
    if (err != EWOULDBLOCK && err != EINTR) {
      ::close(fd);
      throw std::system_error(err, std::system_category(), "flock " + file.string());
    }
    // Checked after an attempt, so a zero timeout still tries once. With a ManualEnv and 30 s,
    // 6000 sleeps of 5 ms reach the deadline without real waiting.
    if (env.monotonic_now() >= deadline) {
      ::close(fd);
      throw std::system_error(std::make_error_code(std::errc::timed_out), "flock " + file.string());
    }
    env.sleep_for(std::chrono::milliseconds(5));
  }
}

// -1 marks a moved-from lock, which closes nothing, so one owner closes each descriptor.
FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace norva::platform
