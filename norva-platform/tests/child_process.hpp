// Runs functions in forked child processes and answers their exit status, for tests of what is
// per process (file locks, the standard streams, process-wide registries). A child ends with
// _exit, so nothing of the test runner (its output buffers, its exit handlers) runs twice.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace norva::testing {

// Starts `body` in a child and answers its process id (-1 when fork failed). `body` answers
// the exit code; an exception gives 101.
inline pid_t start_in_child(const std::function<int()>& body) {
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
  return pid;
}

// The exit code of a child started above, or -1 when it did not exit normally.
inline int wait_for_child(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child's exit code, or -1 when it did not exit normally.
inline int run_in_child(const std::function<int()>& body) {
  return wait_for_child(start_in_child(body));
}

}  // namespace norva::testing
