/*
 * Points two descriptors at a log file with dup2, using an interface for the system calls.
 * StdioRedirector holds a mutex from the first check to the last step, so one attempt runs at a
 * time on an object. The first success sets a flag that makes later attempts fail; a failed
 * attempt leaves it clear and may be repeated.
 */
#include "norva-platform/src/stdio_redirect.hpp"

#include "norva-error/src/no_destructor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "norva-platform/src/process.hpp"

namespace norva::platform {

namespace {

class SystemDescriptorCalls final : public DescriptorCalls {
 public:
  int open_append(const char* path) const override {
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  }
  // Close-on-exec from the start, so a program started meanwhile by another thread does not
  // inherit the saved copy.
  int dup(int fd) const override { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
  int dup2(int from, int to) const override { return ::dup2(from, to); }
  int close(int fd) const override { return ::close(fd); }
};

}  // namespace

StdioRedirectError StdioRedirectError::already_redirected() {
  return StdioRedirectError(StdioRedirectErrorKind::AlreadyRedirected,
                            "stdio has already been redirected");
}

StdioRedirectError StdioRedirectError::io(int err) {
  // The std::system_error goes along so that the errno value is not lost behind the text.
  std::error_code code(err, std::system_category());
  return StdioRedirectError(StdioRedirectErrorKind::Io, system_error_text(err),
                            std::make_exception_ptr(std::system_error(code)));
}

const DescriptorCalls& system_descriptor_calls() {
  static const norva::NoDestructor<SystemDescriptorCalls> calls;
  return *calls;
}

std::string StdioRedirector::redirect(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (redirected()) throw StdioRedirectError::already_redirected();
  // The system reads a path only up to its first NUL: such a path would name another file.
  if (path.find('\0') != std::string::npos) throw StdioRedirectError::io(EINVAL);

  const int file = calls_.open_append(path.c_str());
  if (file < 0) throw StdioRedirectError::io(errno);

  // Taken before either target changes: it is the way back if standard error cannot be switched.
  const int saved_out = calls_.dup(targets_.out);
  if (saved_out < 0) {
    // Kept first, because close may overwrite errno.
    const int err = errno;
    calls_.close(file);
    throw StdioRedirectError::io(err);
  }
  if (file != targets_.out && calls_.dup2(file, targets_.out) < 0) {
    const int err = errno;
    calls_.close(saved_out);
    calls_.close(file);
    throw StdioRedirectError::io(err);
  }
  if (file != targets_.err && calls_.dup2(file, targets_.err) < 0) {
    const int err = errno;
    calls_.dup2(saved_out, targets_.out);  // standard output goes back where it was
    calls_.close(saved_out);
    calls_.close(file);
    throw StdioRedirectError::io(err);
  }
  calls_.close(saved_out);
  // The targets keep the file open; the file's own descriptor is not needed, unless it is one
  // of them.
  if (file != targets_.out && file != targets_.err) calls_.close(file);
  // Set only once both targets are switched; the release store pairs with the acquire load in
  // redirected().
  done_.store(true, std::memory_order_release);
  return path;
}

std::string redirect_stdio_to_file(const std::string& path) {
  // One object serves the whole process, so its flag covers every caller of this function.
  static StdioRedirector process_redirector;
  return process_redirector.redirect(path);
}

}  // namespace norva::platform
