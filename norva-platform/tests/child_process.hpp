// Runs a function in a forked child process and answers its exit status, for tests of what is
// per process (file locks, the standard streams). The child ends with _exit, so nothing of the
// test runner (its output buffers, its exit handlers) runs twice.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace norva::testing {

// The child's exit code, or -1 when it did not exit normally. `body` answers the exit code.
inline int run_in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 100;
    try {
      code = body();
    } catch (...) {
      code = 101;
    }
    ::_exit(code);
  }
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace norva::testing
