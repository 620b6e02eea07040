#include "norva-platform/src/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "norva-platform/src/process.hpp"

namespace norva::platform {

bool FileRead::missing() const noexcept {
  return failure == FileReadFailure::System && error == ENOENT;
}

std::string FileRead::failure_text() const {
  switch (failure) {
    case FileReadFailure::None:
      return {};
    case FileReadFailure::System:
      return system_error_text(error);
    case FileReadFailure::NotRegular:
      return "not a regular file";
    case FileReadFailure::TooLarge:
      return fmt::format("larger than {} bytes", limit);
  }
  return {};
}

FileRead read_regular_file(const std::filesystem::path& path, size_t max_bytes) {
  FileRead out;
  out.limit = max_bytes;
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
  if (S_ISDIR(st.st_mode)) return fail(FileReadFailure::System, EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(FileReadFailure::NotRegular, 0);
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > max_bytes) {
    return fail(FileReadFailure::TooLarge, 0);
  }
  out.bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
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

int open_lock_file(const std::filesystem::path& path) {
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

FileLock FileLock::acquire(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
  const int fd = open_lock_file(path);
  if (fd < 0) throw std::system_error(errno, std::system_category(), path.string());
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(fd);
    const int err = errno;
    if (err != EWOULDBLOCK && err != EINTR) {
      ::close(fd);
      throw std::system_error(err, std::system_category(), path.string());
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      throw std::system_error(std::make_error_code(std::errc::timed_out), path.string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace norva::platform
