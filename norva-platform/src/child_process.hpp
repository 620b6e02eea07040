// Running an outside program as a child process under limits: a wall-clock deadline after which
// its whole process group is killed, processor-time, address-space and file-size limits, a cap on
// the output kept, and no network (a seccomp filter refuses the creation of IPv4 and IPv6
// sockets, and io_uring, through which sockets could be made past that rule).
//
// Two options: standard input bytes (the child reads them from a memory file; without them it
// reads /dev/null), and the network filter, which a caller that needs the network turns off.
// A stop token, when given, kills the child's process group as soon as a stop is requested.
//
// The child starts in a process group of its own, with standard input as above, standard
// output and error on one pipe the parent reads, every other descriptor closed, the signal mask
// cleared and every signal at its default action, in the working folder and with exactly the
// environment it is given (nothing of this process's environment is passed on). The program is
// named by an absolute path; PATH is never searched.
//
// Threads: run_limited_process blocks the calling thread until the child has ended and been
// reaped (never much later than the deadline or the stop); many threads may call it at the same
// time. It must not run on the JavaScript thread: callers run it on a worker. What a
// failure to start the child leaves is answered, not thrown; only a failure to allocate throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace norva::platform {

struct ProcessLimits {
  std::chrono::milliseconds deadline{60'000};  // wall clock, from the start of the child
  uint64_t cpu_seconds = 60;                   // processor time (SIGXCPU past it)
  uint64_t address_space_bytes = uint64_t{4} << 30;
  uint64_t file_size_bytes = uint64_t{256} << 20;  // the largest file it may write (SIGXFSZ)
  size_t output_bytes = 64 * 1024;                 // of standard output and error kept
};

struct ProcessSpec {
  std::string program;            // absolute path
  std::vector<std::string> args;  // after argv[0], which is the program's path
  std::vector<std::string> env;   // "NAME=value", the whole environment of the child
  std::string working_dir;        // absolute path
  ProcessLimits limits;
  std::optional<std::string> input;  // standard input; none: /dev/null
  bool network_filter = true;        // no IPv4 or IPv6 sockets in the child
  std::stop_token stop;              // a stop kills the child
};

enum class ProcessEnd : uint8_t {
  NotStarted,      // the child could not be set up or the program could not be run
  Exited,          // it exited on its own; `status` is its exit status
  Signalled,       // a signal ended it; `status` is the signal number
  DeadlinePassed,  // it ran past the deadline and its process group was killed
  Stopped          // a stop was requested and its process group was killed
};

struct ProcessOutcome {
  ProcessEnd end = ProcessEnd::NotStarted;
  int status = 0;
  // Standard output and error as written, at most limits.output_bytes of them.
  std::string output;
  bool output_cut = false;  // more was written than was kept
  // When NotStarted: what failed ("fork", "pipe", "network filter", "exec", ...) and the errno.
  std::string failed_step;
  int error = 0;
};

ProcessOutcome run_child_process(const ProcessSpec& spec);

}  // namespace norva::platform
