// The builder's test-run notebooks: the purge of those older than a day, over a real
// builder-runs folder and an injected clock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "norva-browser-sessions/src/builder/test_notebooks.hpp"
#include "norva-browser-sessions/src/state.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/listing_memory.hpp"
#include "norva-notebooks/src/registry.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::browser_sessions {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(BuilderTestNotebooks, PurgeRemovesThoseOlderThanADayAndNeverFails) {
  norva::testing::TempDir tmp;
  const auto now = std::chrono::sys_days{std::chrono::December / 20 / 2026} + 5h;
  auto env = std::make_shared<platform::ManualEnv>(now - 25h);
  auto kit = std::make_shared<sdk::NorvaKit>(env, sdk::NorvaKitConfig{}, tmp.path());

  // Another kit on the same folder (another process, say) makes notebooks this kit has not seen:
  // their creation times are read from their files.
  auto other = std::make_shared<sdk::NorvaKit>(env, sdk::NorvaKitConfig{}, tmp.path());
  const std::string old_id = create_builder_test_notebook(*kit).id;
  const std::string old_other_id = create_builder_test_notebook(*other).id;
  env->set_now(now - 23h);
  const notebooks::NotebookSummary young = create_builder_test_notebook(*kit);
  const std::string young_other_id = create_builder_test_notebook(*other).id;
  EXPECT_EQ(young.name, "Automation builder test run");
  // Files the purge cannot read stay where they are.
  std::ofstream(tmp.path() / "not-a-notebook.norvanb") << "junk";

  {
    // Other callers' locks held meanwhile do not hold the purge up.
    BrowserState& state = browser_state(*kit);
    const MutexLock browser_lock(state.mutex);
    const std::lock_guard registry_lock(notebooks::registry_memory(*kit).lock);
    purge_builder_test_notebooks(*kit, now);
  }

  const notebooks::NotebookRegistry registry = notebooks::builder_runs_registry(*kit);
  EXPECT_FALSE(registry.notebook_file_path(old_id).has_value());
  EXPECT_FALSE(registry.notebook_file_path(old_other_id).has_value());
  EXPECT_TRUE(registry.notebook_file_path(young.id).has_value());
  EXPECT_TRUE(registry.notebook_file_path(young_other_id).has_value());
  EXPECT_TRUE(fs::exists(tmp.path() / "not-a-notebook.norvanb"));

  // A day later the two young ones go too, the one removed meanwhile by someone else is no
  // failure, and the junk stays.
  fs::remove(*registry.notebook_file_path(young_other_id));
  purge_builder_test_notebooks(*kit, now + 24h);
  EXPECT_FALSE(registry.notebook_file_path(young.id).has_value());
  EXPECT_TRUE(fs::exists(tmp.path() / "not-a-notebook.norvanb"));

  // A folder that is gone is no failure either.
  fs::remove_all(tmp.path());
  purge_builder_test_notebooks(*kit, now + 48h);
}

}  // namespace
}  // namespace norva::browser_sessions
