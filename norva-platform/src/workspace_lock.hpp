// The workspace lock: one process of the product at a time works on a workspace folder.
//
// acquire_workspace_lock takes an exclusive advisory lock (flock) on the file
// ".norva-workspace.lock" in the folder, without waiting. The lock belongs to the open file:
// it lasts while the WorkspaceLock holds the file open and ends with release(), destruction or
// the end of the process. A second acquisition of the same folder, from another process or
// from this one through a second opening of the file, fails with the Held kind while the lock
// is held. The lock file is created empty when missing, never written and never deleted.
//
// Threads: a WorkspaceLock is used by one thread at a time; separate locks are independent.
//
// Errors: WorkspaceLockError. Held: "another Norva process is using the workspace at {}";
// Io: "could not lock the workspace at {}: {}" with the operating system's error text, which
// is kept as a std::system_error cause. The folder is shown in the form the caller passed it,
// with bytes that are not UTF-8 shown as U+FFFD.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "norva-error/src/error.hpp"

namespace norva::platform {

inline constexpr std::string_view kWorkspaceLockFileName = ".norva-workspace.lock";

enum class WorkspaceLockErrorKind : uint8_t {
  Held,  // another opening of the lock file holds the lock
  Io,    // the folder, the file or the lock call failed
};

class WorkspaceLockError : public norva::KindedError<WorkspaceLockErrorKind> {
 public:
  static WorkspaceLockError held(const std::filesystem::path& workspace);
  static WorkspaceLockError io(const std::filesystem::path& workspace, std::error_code error);

  const std::filesystem::path& workspace() const noexcept { return workspace_; }
  std::string_view domain() const noexcept override { return "workspace-lock"; }

 private:
  WorkspaceLockError(WorkspaceLockErrorKind kind, const std::string& text,
                     std::filesystem::path workspace, std::exception_ptr cause);
  std::filesystem::path workspace_;
};

class WorkspaceLock {
 public:
  WorkspaceLock(WorkspaceLock&& other) noexcept;
  WorkspaceLock& operator=(WorkspaceLock&& other) noexcept;
  WorkspaceLock(const WorkspaceLock&) = delete;
  WorkspaceLock& operator=(const WorkspaceLock&) = delete;
  // Releases the lock if still held.
  ~WorkspaceLock();

  const std::filesystem::path& lock_file() const noexcept { return lock_file_; }
  bool held() const noexcept { return fd_ >= 0; }
  // Closes the lock file, which ends the lock. Calling it again does nothing.
  void release() noexcept;

 private:
  friend WorkspaceLock acquire_workspace_lock(const std::filesystem::path& workspace);
  WorkspaceLock(std::filesystem::path lock_file, int fd) noexcept;

  std::filesystem::path lock_file_;
  int fd_ = -1;
};

// Creates the folder (with its parents) when missing, opens or creates the lock file in it and
// takes the lock. Throws WorkspaceLockError.
WorkspaceLock acquire_workspace_lock(const std::filesystem::path& workspace);

}  // namespace norva::platform
