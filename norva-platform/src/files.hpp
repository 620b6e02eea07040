// Reading a file that a caller names (a configuration file, a file handed over by the desktop
// application): only a regular file is read, it is opened without blocking, and at most
// `max_bytes` of it are ever held. A FIFO, a device, a socket or a directory in the file's
// place is refused at once instead of blocking the reader or feeding it without end; a symbolic
// link is followed to what it names and that must be a regular file too.
//
// Threads: any thread. Errors are answered, not thrown, so each caller words its own message.
#pragma once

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

// Opens (creating it with `mode` before the umask) a lock file for an advisory lock: without
// blocking, without following a symbolic link in its place, close-on-exec. Answers the
// descriptor, or -1 with errno set; a lock path that names anything but a regular file gives
// -1 with errno EINVAL. (FileLock in file_lock.hpp holds such a lock.)
int open_lock_file(const std::filesystem::path& path, unsigned mode = 0666);

}  // namespace norva::platform
