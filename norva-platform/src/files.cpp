/*
 * Opens files that a caller names and checks the opened descriptor, not the path, so that what is
 * judged to be a regular file is the very thing then read or locked. Reading reports through a
 * FileRead, whose failure decides what failure_text says; the lock helper reports through errno.
 * Both open without blocking, since a FIFO may stand at the path.
 */
#include "norva-platform/src/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "norva-platform/src/process.hpp"

namespace norva::platform {

bool FileRead::missing() const noexcept {
  return failure == FileReadFailure::System && error == ENOENT;
}

std::string FileRead::failure_text() const {
  switch (failure) {
    case FileReadFailure::None: return {};
    case FileReadFailure::System: return system_error_text(error);
    case FileReadFailure::NotRegular: return "not a regular file";
    case FileReadFailure::TooLarge: return fmt::format("larger than {} bytes", limit);
  }
  return {};
}

FileRead read_regular_file(const std::filesystem::path& path, size_t max_bytes) {
  FileRead out;
  out.limit = max_bytes;
  // Drops what was read so far, so a failed result never carries partial content.
  auto fail = [&](FileReadFailure failure, int error) {
    out.bytes.clear();
    out.failure = failure;
    out.error = error;
    return out;
  };
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(FileReadFailure::System, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(FileReadFailure::System, errno);
  // Opening a directory read-only succeeds, so the EISDIR that a read would give is set by hand
  // here.
  if (S_ISDIR(st.st_mode)) return fail(FileReadFailure::System, EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(FileReadFailure::NotRegular, 0);
  // Refuses an oversized file before reading; st_size is only the size at this moment, so the loop
  // checks again.
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > max_bytes) {
    return fail(FileReadFailure::TooLarge, 0);
  }
  out.bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    // Never more than the limit and one byte in all: that byte alone tells a file that grew.
    const size_t room = max_bytes - out.bytes.size() + 1;
    // With max_bytes 100 and 100 bytes held, room is 1: a read of 0 ends the file exactly at the
    // limit, a read of 1 means TooLarge.
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, room));
    if (got > 0) {
      // The file may grow while it is read: never hold more than the limit.
      if (out.bytes.size() + static_cast<size_t>(got) > max_bytes) {
        return fail(FileReadFailure::TooLarge, 0);
      }
      out.bytes.append(buffer, static_cast<size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      return fail(FileReadFailure::System, errno);
    }
  }
  return out;
}

int open_lock_file(const std::filesystem::path& path, unsigned mode) {
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) return -1;
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  }
  if (err != 0) {
    ::close(fd);
    // close may overwrite errno, so the saved cause is put back after it.
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace norva::platform
