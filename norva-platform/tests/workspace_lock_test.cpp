/*
 * Checks that a workspace can be locked by one holder at a time, within a process and between
 * processes, and that the lock ends on release, on destruction or with its process. try_acquire
 * turns an attempt into a text that the tests compare, and child_attempt makes the same attempt
 * from a child process and returns a number. The last test covers a failure that has nothing to do
 * with another holder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "norva-platform/src/workspace_lock.hpp"
#include "norva-platform/tests/child_process.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::platform {
namespace {

namespace fs = std::filesystem;
using norva::testing::run_in_child;

// The kind of failure of acquiring `dir` with its text, or "acquired".
std::string try_acquire(const fs::path& dir) {
  try {
    // The returned lock is dropped at once, so a successful attempt leaves the workspace free for
    // the next one.
    acquire_workspace_lock(dir);
    return "acquired";
  } catch (const WorkspaceLockError& e) {
    return std::string(e.kind() == WorkspaceLockErrorKind::Held ? "held: " : "io: ") + e.what();
  }
}

class WorkspaceLockTest : public ::testing::Test {
 protected:
  norva::testing::TempDir tmp;
  fs::path workspace = tmp.path() / "nested" / "workspace";
  std::string held_text =
      "held: another Norva process is using the workspace at " + workspace.string();

  // 0 when a child process acquires the workspace, 1 when it finds it held, 2 otherwise.
  int child_attempt() {
    // The refusal is compared with its full text, so a refusal with another message gives 2, not
    // 1.
    return run_in_child([&] {
      const std::string outcome = try_acquire(workspace);
      return outcome == "acquired" ? 0 : outcome == held_text ? 1 : 2;
    });
  }
};

TEST_F(WorkspaceLockTest, AMissingFolderIsCreatedAndTheLockFileOutlivesTheLock) {
  WorkspaceLock lock = acquire_workspace_lock(workspace);
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(lock.lock_file(), workspace / ".norva-workspace.lock");
  EXPECT_TRUE(fs::is_regular_file(lock.lock_file()));
  EXPECT_EQ(fs::file_size(lock.lock_file()), 0u);

  // A second opening of the file in the same process does not get the lock either.
  EXPECT_EQ(try_acquire(workspace), held_text);

  lock.release();
  // Releasing a second time must do no harm.
  lock.release();
  EXPECT_FALSE(lock.held());
  EXPECT_TRUE(fs::exists(workspace / ".norva-workspace.lock"));
  // The lock file is still there at this point, so its presence alone doesn't mean that the
  // workspace is held.
  EXPECT_EQ(try_acquire(workspace), "acquired");
}

TEST_F(WorkspaceLockTest, AnotherProcessIsRefusedWhileTheLockIsHeld) {
  // Wrapped in an optional so that the lock can be destroyed in the middle of the test.
  std::optional<WorkspaceLock> lock(acquire_workspace_lock(workspace));
  EXPECT_EQ(child_attempt(), 1);
  lock.reset();  // destruction releases
  EXPECT_EQ(child_attempt(), 0);
}

TEST_F(WorkspaceLockTest, TheLockEndsWithTheProcessThatHoldsIt) {
  // The child writes to `ready` once it holds the lock, and waits on `finish` until the parent has
  // made its attempt.
  int ready[2];
  int finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(finish[1]);
    WorkspaceLock held = acquire_workspace_lock(workspace);
    char byte = 'x';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(finish[0], &byte, 1);  // wait until the parent has tried
    ::_exit(0);                          // the lock ends with the process, not with a release
  }
  ::close(ready[1]);
  ::close(finish[0]);
  char byte = 0;
  // Waits for the child to hold the lock. The parent has closed its own write end, so if the child
  // dies early this read returns 0 and the test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(try_acquire(workspace), held_text);
  ::close(finish[1]);
  // Closing the last write end of `finish` ends the child's read. Waiting for its exit comes
  // before the next attempt, which could otherwise run while the child still holds the lock.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(ready[0]);
  EXPECT_EQ(try_acquire(workspace), "acquired");
}

TEST_F(WorkspaceLockTest, AFolderThatCannotBeMadeIsAnIoFailureWithoutTheHeldText) {
  // A plain file as the parent makes creating the folder fail for every user, root included, which
  // a permission bit would not.
  const fs::path file = tmp.path() / "plain-file";
  std::ofstream(file) << "x";
  const fs::path below = file / "workspace";
  try {
    acquire_workspace_lock(below);
    FAIL() << "acquired";
  } catch (const WorkspaceLockError& e) {
    EXPECT_EQ(e.kind(), WorkspaceLockErrorKind::Io);
    EXPECT_EQ(std::string(e.what()),
              "could not lock the workspace at " + below.string() + ": Not a directory");
    EXPECT_EQ(e.workspace(), below);
    // The system error must stay reachable as the cause, not only as text in the message.
    ASSERT_NE(find_in_chain<std::system_error>(e), nullptr);
  }
}

}  // namespace
}  // namespace norva::platform
