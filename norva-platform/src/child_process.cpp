#include "norva-platform/src/child_process.hpp"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "norva-error/src/no_destructor.hpp"

namespace norva::platform {
namespace {

// ---- the network filter --------------------------------------------------------------------

// The seccomp program the child installs: socket(AF_INET or AF_INET6, ...) fails with EACCES,
// io_uring_setup with ENOSYS, everything else is allowed. A system call of another
// architecture's ABI kills the process (libseccomp's default), so i386 socketcall cannot pass.
struct NetworkFilter {
  std::vector<sock_filter> program;
  int error = 0;  // errno of the failure to make it; the program is empty then
};

NetworkFilter make_network_filter() {
  NetworkFilter out;
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
  if (ctx == nullptr) {
    out.error = ENOMEM;
    return out;
  }
  int rc = 0;
  for (const int domain : {AF_INET, AF_INET6}) {
    // The domain is an int: compare the low 32 bits only, whatever the upper half holds.
    if (rc == 0)
      rc = seccomp_rule_add(
          ctx, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socket), 1,
          SCMP_A0(SCMP_CMP_MASKED_EQ, 0xffffffffu, static_cast<scmp_datum_t>(domain)));
  }
  if (rc == 0) rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(io_uring_setup), 0);
  int fd = -1;
  if (rc == 0) {
    fd = memfd_create("norva-network-filter", MFD_CLOEXEC);
    if (fd < 0) rc = -errno;
  }
  if (rc == 0) rc = seccomp_export_bpf(ctx, fd);
  if (rc == 0) {
    std::string bytes;
    char buf[4096];
    ssize_t n = 0;
    if (lseek(fd, 0, SEEK_SET) < 0) rc = -errno;
    while (rc == 0 && (n = read(fd, buf, sizeof buf)) != 0) {
      if (n < 0) {
        if (errno != EINTR) rc = -errno;
        continue;
      }
      bytes.append(buf, static_cast<size_t>(n));
    }
    if (rc == 0 && (bytes.empty() || bytes.size() % sizeof(sock_filter) != 0)) rc = -EINVAL;
    if (rc == 0) {
      out.program.resize(bytes.size() / sizeof(sock_filter));
      std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(out.program.data()));
    }
  }
  if (fd >= 0) close(fd);
  seccomp_release(ctx);
  if (rc != 0) {
    out.error = rc < 0 ? -rc : rc;
    out.program.clear();
  }
  return out;
}

const NetworkFilter& network_filter() {
  static const NoDestructor<NetworkFilter> filter{make_network_filter()};
  return *filter;
}

// ---- the child -----------------------------------------------------------------------------

// Steps of the child's set-up, reported to the parent over the error pipe when one fails.
enum ChildStep : int { kStepGroup = 1, kStepStdio, kStepDir, kStepLimits, kStepFilter, kStepExec };

const char* step_name(int step) {
  switch (step) {
    case kStepGroup: return "process group";
    case kStepStdio: return "standard streams";
    case kStepDir: return "working folder";
    case kStepLimits: return "limits";
    case kStepFilter: return "network filter";
    case kStepExec: return "exec";
    default: return "child set-up";
  }
}

struct ChildReport {
  int step;
  int error;
};

// Everything the child needs, prepared by the parent: between fork and exec the child calls only
// async-signal-safe functions and allocates nothing.
struct ChildSetup {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* dir;
  int stdin_fd;
  int output_fd;
  int report_fd;
  rlimit cpu;
  rlimit address_space;
  rlimit file_size;
  sock_fprog filter;
  int max_fd;  // closing every descriptor up to this one when close_range is missing
};

[[noreturn]] void child_fail(int report_fd, int step) {
  const ChildReport report{step, errno};
  [[maybe_unused]] const ssize_t n = write(report_fd, &report, sizeof report);
  _exit(127);
}

void close_from(int first, int last_exclusive, int max_fd) {
  if (first >= last_exclusive) return;
  const unsigned last = last_exclusive == INT_MAX ? ~0u : static_cast<unsigned>(last_exclusive - 1);
  if (syscall(SYS_close_range, static_cast<unsigned>(first), last, 0u) == 0) return;
  const int end = std::min(last_exclusive, max_fd + 1);
  for (int fd = first; fd < end; ++fd) close(fd);
}

[[noreturn]] void child_main(const ChildSetup& s) {
  // The report pipe above the standard streams, whatever numbers the parent's descriptors had.
  const int report_fd = fcntl(s.report_fd, F_DUPFD_CLOEXEC, 3);
  if (report_fd < 0) _exit(127);

  if (setpgid(0, 0) != 0) child_fail(report_fd, kStepGroup);

  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);  // EINVAL ignored
  }

  if (dup2(s.stdin_fd, 0) < 0 || dup2(s.output_fd, 1) < 0 || dup2(s.output_fd, 2) < 0)
    child_fail(report_fd, kStepStdio);
  close_from(3, report_fd, s.max_fd);
  close_from(report_fd + 1, INT_MAX, s.max_fd);

  if (chdir(s.dir) != 0) child_fail(report_fd, kStepDir);

  const rlimit no_core{0, 0};
  if (setrlimit(RLIMIT_CPU, &s.cpu) != 0 || setrlimit(RLIMIT_AS, &s.address_space) != 0 ||
      setrlimit(RLIMIT_FSIZE, &s.file_size) != 0 || setrlimit(RLIMIT_CORE, &no_core) != 0)
    child_fail(report_fd, kStepLimits);

  if (s.filter.len != 0) {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) child_fail(report_fd, kStepFilter);
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &s.filter) != 0)
      child_fail(report_fd, kStepFilter);
  }

  execve(s.program, s.argv, s.envp);
  child_fail(report_fd, kStepExec);
}

// ---- the parent ----------------------------------------------------------------------------

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

rlimit limit_of(uint64_t value, uint64_t hard_extra = 0) {
  rlimit r{};
  r.rlim_cur = static_cast<rlim_t>(value);
  r.rlim_max = static_cast<rlim_t>(value + hard_extra);
  return r;
}

ProcessOutcome not_started(const char* step, int error) {
  ProcessOutcome out;
  out.failed_step = step;
  out.error = error;
  return out;
}

// Keeps what the child writes, up to the cap.
struct OutputSink {
  size_t cap;
  ProcessOutcome& out;

  // Reads what is there; false at the end of the stream (or on an error).
  bool read_some(int fd) {
    char buf[16384];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        const size_t room = cap > out.output.size() ? cap - out.output.size() : 0;
        const size_t take = std::min(room, static_cast<size_t>(n));
        out.output.append(buf, take);
        if (take < static_cast<size_t>(n)) out.output_cut = true;
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return true;
      return false;
    }
  }
};

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(left.count() + 1, INT_MAX));
}

// Whether the child has ended, without reaping it (so its process group stays addressable).
bool child_ended(pid_t pid) {
  siginfo_t info{};
  for (;;) {
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
      return info.si_pid == pid;
    if (errno != EINTR) return true;  // no such child: nothing left to wait for
  }
}

}  // namespace

ProcessOutcome run_child_process(const ProcessSpec& spec) {
  const NetworkFilter no_filter;  // empty: no filter installed
  const NetworkFilter& filter = spec.network_filter ? network_filter() : no_filter;
  if (spec.network_filter && filter.program.empty()) {
    return not_started("network filter", filter.error);
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const std::string& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : spec.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  Fd dev_null(spec.input ? memfd_create("norva-child-input", MFD_CLOEXEC)
                         : open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (dev_null.get() < 0) return not_started("standard input", errno);
  if (spec.input) {
    size_t written = 0;
    while (written < spec.input->size()) {
      const ssize_t n =
          write(dev_null.get(), spec.input->data() + written, spec.input->size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return not_started("standard input", errno);
      written += static_cast<size_t>(n);
    }
    if (lseek(dev_null.get(), 0, SEEK_SET) < 0) return not_started("standard input", errno);
  }
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return not_started("pipe", errno);
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  int report_pipe[2];
  if (pipe2(report_pipe, O_CLOEXEC) != 0) return not_started("pipe", errno);
  Fd report_read(report_pipe[0]), report_write(report_pipe[1]);

  ChildSetup setup{};
  setup.program = spec.program.c_str();
  setup.argv = argv.data();
  setup.envp = envp.data();
  setup.dir = spec.working_dir.c_str();
  setup.stdin_fd = dev_null.get();
  setup.output_fd = out_write.get();
  setup.report_fd = report_write.get();
  setup.cpu = limit_of(spec.limits.cpu_seconds, 1);  // SIGXCPU at the limit, SIGKILL a second on
  setup.address_space = limit_of(spec.limits.address_space_bytes);
  setup.file_size = limit_of(spec.limits.file_size_bytes);
  setup.filter.len = static_cast<unsigned short>(filter.program.size());
  setup.filter.filter = const_cast<sock_filter*>(filter.program.data());
  const long open_max = sysconf(_SC_OPEN_MAX);
  setup.max_fd = open_max > 0 && open_max < INT_MAX ? static_cast<int>(open_max) : 65536;

  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + spec.limits.deadline;
  const pid_t pid = fork();
  if (pid < 0) return not_started("fork", errno);
  if (pid == 0) child_main(setup);

  // Either side may set the group first; the other's call then fails harmlessly.
  setpgid(pid, pid);
  out_write.reset();
  report_write.reset();
  dev_null.reset();

  // The child writes a report only when its set-up or exec fails; exec closes the pipe.
  ChildReport report{};
  ssize_t got = 0;
  do {
    got = read(report_read.get(), &report, sizeof report);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof report)) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return not_started(step_name(report.step), report.error);
  }

  ProcessOutcome out;
  OutputSink sink{spec.limits.output_bytes, out};
  Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  bool killed = false;
  bool stopped = false;
  bool output_open = true;
  const bool stoppable = spec.stop.stop_possible();
  for (;;) {
    int wait_ms = milliseconds_until(deadline);
    if (wait_ms == 0) {
      kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    if (stoppable && spec.stop.stop_requested()) {
      kill(-pid, SIGKILL);
      killed = stopped = true;
      break;
    }
    // A stop is looked for a few times a second.
    if (stoppable) wait_ms = std::min(wait_ms, 50);
    pollfd fds[2];
    nfds_t n = 0;
    if (output_open) fds[n++] = {out_read.get(), POLLIN, 0};
    const nfds_t pid_slot = n;
    if (pidfd.get() >= 0) fds[n++] = {pidfd.get(), POLLIN, 0};
    // Without a process descriptor the child's end is looked for a few times a second.
    const int timeout = pidfd.get() >= 0 ? wait_ms : std::min(wait_ms, 20);
    const int ready = poll(fds, n, timeout);
    if (ready < 0 && errno != EINTR) {
      kill(-pid, SIGKILL);
      break;
    }
    if (ready <= 0 && pidfd.get() >= 0) continue;
    if (output_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
      output_open = sink.read_some(out_read.get());
    const bool ended = pidfd.get() >= 0 ? (fds[pid_slot].revents & POLLIN) != 0 : child_ended(pid);
    if (ended) break;
  }

  // The leader is not reaped yet, so its group id still names this group alone: end whatever
  // the program left behind, then read what is still in the pipe.
  kill(-pid, SIGKILL);
  while (output_open) {
    pollfd fd{out_read.get(), POLLIN, 0};
    const int ready = poll(&fd, 1, killed ? 0 : std::max(milliseconds_until(deadline), 1));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    output_open = sink.read_some(out_read.get());
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  if (stopped) {
    out.end = ProcessEnd::Stopped;
    out.status = SIGKILL;
  } else if (killed) {
    out.end = ProcessEnd::DeadlinePassed;
    out.status = SIGKILL;
  } else if (WIFSIGNALED(status)) {
    out.end = ProcessEnd::Signalled;
    out.status = WTERMSIG(status);
  } else {
    out.end = ProcessEnd::Exited;
    out.status = WEXITSTATUS(status);
  }
  return out;
}

}  // namespace norva::platform
