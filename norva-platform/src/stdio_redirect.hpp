// Sends stdout and stderr of the process to a log file; done once for the process.
//
// redirect_stdio_to_file opens the file for appending (created when missing, mode 0666 before
// the umask) and makes descriptors 1 and 2 duplicates of it. It works once: every call after
// the first success fails with "stdio has already been redirected". A failed call leaves both
// descriptors as they were (a failure on standard error puts standard output back from a
// saved copy) and does not count as the one redirection.
//
// StdioRedirector is the same operation over any two descriptors and a DescriptorCalls
// interface, so tests redirect their own descriptors and inject failing system calls; the
// process-wide function uses the real calls on 1 and 2.
//
// Threads: any thread; calls are serialised. While the switch happens, output from other
// threads may land in either the old or the new place, depending on timing.
//
// Errors: StdioRedirectError, whose text is the operating system's error text alone (the
// caller adds the path).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "norva-error/src/error.hpp"

namespace norva::platform {

enum class StdioRedirectErrorKind : uint8_t {
  AlreadyRedirected,  // "stdio has already been redirected"
  Io,                 // a system call failed; the text is its error's
};

class StdioRedirectError : public norva::KindedError<StdioRedirectErrorKind> {
 public:
  static StdioRedirectError already_redirected();
  static StdioRedirectError io(int err);

  std::string_view domain() const noexcept override { return "stdio-redirect"; }

 private:
  using KindedError::KindedError;
};

// The descriptor calls of a redirection, each answering like its POSIX namesake (-1 and errno
// on failure).
class DescriptorCalls {
 public:
  virtual ~DescriptorCalls() = default;
  // open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666)
  virtual int open_append(const char* path) const = 0;
  virtual int dup(int fd) const = 0;
  virtual int dup2(int from, int to) const = 0;
  virtual int close(int fd) const = 0;
};

// The real system calls.
const DescriptorCalls& system_descriptor_calls();

// The descriptors a redirection points at the file.
struct StdioTargets {
  int out = 1;  // standard output
  int err = 2;  // standard error
};

class StdioRedirector {
 public:
  explicit StdioRedirector(const DescriptorCalls& calls = system_descriptor_calls(),
                           StdioTargets targets = StdioTargets()) noexcept
      : calls_(calls), targets_(targets) {}

  // Points both target descriptors at the file and answers the path. Throws StdioRedirectError.
  std::string redirect(const std::string& path);
  bool redirected() const noexcept { return done_.load(std::memory_order_acquire); }

 private:
  const DescriptorCalls& calls_;
  StdioTargets targets_;
  std::mutex mutex_;
  std::atomic<bool> done_{false};
};

// The process's redirection of descriptors 1 and 2.
std::string redirect_stdio_to_file(const std::string& path);

}  // namespace norva::platform
