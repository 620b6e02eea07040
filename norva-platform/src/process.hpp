// What the system tells about running processes and the files they run: the credentials of the
// other end of a Unix-domain socket, the executable behind a process id, and the owner and mode
// of a file.
//
// Peer checks take a ProcessInfo rather than calling the system, so that tests hand them a fake
// that describes any process tree. system_process_info() answers from the kernel: SO_PEERCRED
// for socket credentials, /proc/PID/exe for executables, stat(2) for files.
//
// Failures of the system are thrown as ProcessError, whose what() is the system's error text
// ("No such file or directory"); callers turn them into refusals. All methods of the system
// implementation are safe to call from any thread at any time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "norva-error/src/error.hpp"

namespace norva::platform {

enum class ProcessErrorKind {
  System,  // a system call failed; errno() tells which error
};

class ProcessError : public norva::Error {
 public:
  // `err` is the errno value; the display text is the system's text for it.
  explicit ProcessError(int err);

  ProcessErrorKind kind() const noexcept { return ProcessErrorKind::System; }
  int error_number() const noexcept { return errno_; }
  std::string_view domain() const noexcept override { return "process"; }
  int kind_code() const noexcept override { return static_cast<int>(kind()); }

 private:
  int errno_;
};

// The system's text for an errno value ("Permission denied").
std::string system_error_text(int err);

// Which file a path or a process names: device and inode, stable while the file exists.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileStatus {
  FileIdentity identity;
  uint32_t owner = 0;  // user id
  uint32_t mode = 0;   // type and permission bits, as st_mode
};

// The other end of a connected Unix-domain socket, as the kernel recorded it at connect time.
struct PeerCredentials {
  uint32_t uid = 0;
  std::optional<uint32_t> pid;  // absent when the kernel gave none (0, or a foreign namespace)
};

// The file a running process executes. The identity is that of the file the process really
// runs (even when its path has since been replaced); the path is the one the kernel reports,
// symbolic links resolved, and is absent when it can't be read.
struct RunningExecutable {
  std::optional<std::string> path;
  FileIdentity identity;
};

class ProcessInfo {
 public:
  virtual ~ProcessInfo() = default;

  virtual uint32_t effective_uid() const = 0;
  // The id of this process's parent; 1 (or a subreaper's id) once the parent has exited.
  virtual int64_t parent_pid() const = 0;
  virtual uint32_t own_pid() const = 0;
  // Credentials of the other end of `socket_fd`. Throws ProcessError.
  virtual PeerCredentials peer_credentials(int socket_fd) const = 0;
  // The executable of process `pid`. Throws ProcessError (ENOENT when there is no such
  // process, EACCES when it belongs to another user).
  virtual RunningExecutable executable_of(uint32_t pid) const = 0;
  // The status of the file at `path`, following symbolic links; none when nothing is there.
  // Throws ProcessError for other failures.
  virtual std::optional<FileStatus> file_status(const std::string& path) const = 0;
  // `path` made absolute with every symbolic link, "." and ".." resolved. Throws ProcessError.
  virtual std::string canonical_path(const std::string& path) const = 0;
};

// The answers of the running kernel. Lives for the whole process.
const ProcessInfo& system_process_info();

}  // namespace norva::platform
