/*
 * Implements the test helpers on POSIX calls: temporary folders, child processes, frame and stream
 * reading, and the event log. A Child pipes all three standard streams, and its reads end only
 * when the last write end is closed, so ownership of the pipe ends matters throughout. EventLog
 * passes events from one thread to another under a mutex.
 */
#include "norva-native-host/tests/support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "norva-native-host/src/frame.hpp"

extern char** environ;

namespace norva::native_host::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "norva-nh-XXXXXX").string();
  // mkdtemp replaces the six X in place, so it needs the string's own buffer.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

namespace {
void make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  // Close-on-exec keeps the test's ends out of the child, which would otherwise hold its own input
  // open.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
}
}  // namespace

Child::Child(const std::string& exe, const std::vector<std::string>& args,
             const std::vector<std::string>& env) {
  UniqueFd child_in, child_out, child_err;
  make_pipe(child_in, in_);
  make_pipe(out_, child_out);
  make_pipe(err_, child_err);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lack the close-on-exec flag, so just these three survive. The child's
  // original ends close here when the constructor returns, which lets reads see the end.
  posix_spawn_file_actions_adddup2(&actions, child_in.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, child_out.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, child_err.get(), 2);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("posix_spawn failed: " + exe);
}

Child::~Child() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // Reaps the killed child so that no zombie stays behind.
    wait();
  }
}

int Child::wait() {
  // A child can be reaped only once, so the status is kept for later calls.
  if (!status_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
  }
  return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
}

std::string Child::read_err() { return read_all(err_.get()); }

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return out;
    }
  }
}

void send_frame(int fd, std::string_view payload) {
  FdWriter writer(fd);
  write_frame(writer, payload);
}

std::optional<std::string> receive_frame(int fd) {
  // The reader lives for one call, so it must not read past its frame; bytes taken early would be
  // lost.
  FdReader reader(fd);
  return read_frame(reader);
}

std::vector<std::string> host_env(std::vector<std::string> extra) {
  for (const char* name : {"PATH", "HOME"}) {
    if (const char* v = std::getenv(name)) extra.push_back(std::string(name) + "=" + v);
  }
  return extra;
}

BridgeEventSink EventLog::sink() {
  // The sink keeps a pointer to this log, which must outlive it.
  return [this](BridgeEvent e) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
    }
    cv_.notify_all();
  };
}

std::vector<BridgeEvent> EventLog::wait_for(size_t count) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= count; })) {
    // A timeout records a failure but still returns, so the result may hold fewer than count
    // events.
    ADD_FAILURE() << "waited in vain for " << count << " events; got " << events_.size();
  }
  return events_;
}

std::vector<BridgeEvent> EventLog::snapshot() {
  std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace norva::native_host::testing
