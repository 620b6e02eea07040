#include "norva-platform/src/file_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <system_error>

#include "norva-platform/src/env.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::platform {
namespace {

// The wait for a lock another locker holds runs on the Env's clocks: a ManualEnv's sleeps
// advance them, so the time-out passes without waiting for real.
TEST(FileLock, AHeldLockTimesOutOnTheEnvsClockAndIsTakenOnceLetGo) {
  testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "locks" / "update.lock";
  std::optional<FileLock> held(FileLock::acquire(file, default_env()));
  ManualEnv env;
  try {
    FileLock::acquire(file, env, std::chrono::seconds(30));
    FAIL() << "took a held lock";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::timed_out);
  }
  EXPECT_GE(env.slept(), std::chrono::seconds(30));
  held.reset();
  FileLock::acquire(file, env, std::chrono::seconds(30));
}

}  // namespace
}  // namespace norva::platform
