// An exclusive advisory lock on a file (flock), held while the FileLock lives: it serialises one
// piece of work between processes (and between separate lockers in one process, since each
// FileLock opens its own descriptor). The file is created (mode 0600, with its folder) when
// missing, never written and never deleted; the lock ends when the FileLock is destroyed, or
// with the process.
//
// acquire() waits up to `timeout` for another locker to let go (polling on `env`'s monotonic
// clock and sleeping through it, so a holder that never lets go cannot keep the caller for
// ever). It throws std::system_error: the errno of the
// folder, the open or the lock call (EINVAL when something other than a regular file stands at
// the path: a FIFO or a device there cannot block the caller), or std::errc::timed_out.
//
// Threads: a FileLock is used by one thread at a time; separate locks are independent.
#pragma once

#include <chrono>
#include <filesystem>

namespace norva::platform {

class Env;

class FileLock {
 public:
  static FileLock acquire(const std::filesystem::path& file, Env& env,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace norva::platform
