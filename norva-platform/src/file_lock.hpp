// An exclusive advisory lock on a file (flock), held while the FileLock lives: it serialises one
// piece of work between processes (and between separate lockers in one process). The file is
// created (mode 0600, with its folder) when missing, never written and never deleted; the lock
// ends when the FileLock is destroyed, or with the process.
//
// acquire() waits for as long as another locker holds the lock. It throws std::system_error
// when the folder, the file or the lock call fails.
//
// Threads: a FileLock is used by one thread at a time; separate locks are independent.
#pragma once

#include <filesystem>

namespace norva::platform {

class FileLock {
 public:
  static FileLock acquire(const std::filesystem::path& file);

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
