// Reading a file that a caller names (a configuration file, a file handed over by the desktop
// application): only a regular file is read, it is opened without blocking, and at most
// `max_bytes` of it are ever held. A FIFO, a device, a socket or a directory in the file's
// place is refused at once instead of blocking the reader or feeding it without end; a symbolic
// link is followed to what it names and that must be a regular file too.
//
// Threads: any thread. Errors are answered, not thrown, so each caller words its own message.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace norva::platform {

enum class FileReadFailure {
  None,
  System,      // open or read failed: `error` holds errno (ENOENT when the file is missing,
               // EISDIR for a folder)
  NotRegular,  // the path names something other than a regular file
  TooLarge,    // the file holds more than the limit
};

struct FileRead {
  std::string bytes;  // the whole content when failure is None
  FileReadFailure failure = FileReadFailure::None;
  int error = 0;
  size_t limit = 0;

  bool ok() const noexcept { return failure == FileReadFailure::None; }
  bool missing() const noexcept;
  // The failure as a short text: the system's message, "not a regular file", or
  // "larger than {limit} bytes".
  std::string failure_text() const;
};

FileRead read_regular_file(const std::filesystem::path& path, size_t max_bytes);

// Opens (creating it, mode 0666 before the umask) a lock file for an advisory lock: without
// blocking, without following a symbolic link in its place, close-on-exec. Answers the
// descriptor, or -1 with errno set; a lock path that names anything but a regular file gives
// -1 with errno EINVAL.
int open_lock_file(const std::filesystem::path& path);

// An exclusive advisory lock (flock) on a lock file, serialising a read-modify-write across
// processes as well as threads (each FileLock opens its own descriptor). Released when the
// FileLock is destroyed, or when the process ends.
class FileLock {
 public:
  // Waits up to `timeout` for the lock (polling; a holder that never lets go must not keep
  // the caller for ever). Throws std::system_error: the open's errno, or
  // std::errc::timed_out when the lock stayed held.
  static FileLock acquire(const std::filesystem::path& path, std::chrono::milliseconds timeout);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace norva::platform
