// The storage probe.
#include "norva-notebook-file/src/storage_probe.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "norva-notebook-file/src/error.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::notebook_file {
namespace {

// Directory iteration has no fixed order, so the names are sorted to be comparable with a literal
// list. Names with a leading dot are included, which matters because the probe's files have one.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StorageProbe, SampleCountIsClampedAndNothingIsLeftBehind) {
  norva::testing::TempDir dir;
  // Each pair is the requested count and the count actually run: 0 and 3 are raised to 5, and 1000
  // is cut to 200.
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 5}, {3, 5}, {1000, 200}};
  for (const auto& [requested, samples] : cases) {
    const StorageProbeReport report =
        run_storage_probe(dir.path(), requested, platform::default_env());
    EXPECT_EQ(report.samples, samples) << requested;
    EXPECT_EQ(report.commits_counted, 2 * samples) << requested;  // row and content each commit
    EXPECT_EQ(report.directory, dir.path().string());
    // Real timings differ from run to run, so only their order is checked; the exact figures are
    // tested with fixed input below.
    EXPECT_LE(report.p50_us, report.p95_us);
    EXPECT_LE(report.p95_us, report.max_us);
    EXPECT_TRUE(names_in(dir.path()).empty());
  }
}

TEST(StorageProbe, FiguresUseNearestRankPercentiles) {
  // Unsorted on purpose. In order the values are 10, 20, 30, 40, 1000: half of 5 rounds up to rank
  // 3, which is 30, and 95% rounds up to rank 5, which is 1000. The mean is 1100 / 5 = 220.
  const std::vector<uint64_t> five{1000, 20, 40, 10, 30};
  const StorageProbeReport r = probe_figures(five);
  EXPECT_EQ(r.samples, 5u);
  EXPECT_EQ(r.total_us, 1100u);
  EXPECT_EQ(r.mean_us, 220u);
  EXPECT_EQ(r.p50_us, 30u);
  EXPECT_EQ(r.p95_us, 1000u);
  EXPECT_EQ(r.max_us, 1000u);

  std::vector<uint64_t> twenty;
  for (uint64_t i = 1; i <= 20; ++i) twenty.push_back(i);
  // 95% of 20 is exactly rank 19, so the largest value must not be picked here.
  EXPECT_EQ(probe_figures(twenty).p95_us, 19u);
  EXPECT_EQ(probe_figures(twenty).p50_us, 10u);
  // The sum stops at the largest value; wrapping around would give 4.
  const std::vector<uint64_t> huge{UINT64_MAX, 5};
  EXPECT_EQ(probe_figures(huge).total_us, UINT64_MAX);
}

TEST(StorageProbe, StaleProbeFilesAreSweptAfterFifteenMinutes) {
  norva::testing::TempDir dir;
  const auto now = std::chrono::system_clock::now();
  platform::ManualEnv env(now);
  // Sets each file's age against the same instant the manual clock holds, so the limit doesn't
  // depend on how long the test takes. A negative age puts the file in the future.
  const auto touch = [&](const std::string& name, std::chrono::seconds age) {
    const auto file = dir.path() / name;
    std::ofstream(file) << "x";
    std::filesystem::last_write_time(
        file, std::chrono::file_clock::from_sys(
                  std::chrono::time_point_cast<std::chrono::file_clock::duration>(now - age)));
  };
  touch(".norva-write-probe-young.norvanb", std::chrono::minutes(10));
  touch(".norva-write-probe-old.norvanb", std::chrono::minutes(16));
  touch(".norva-write-probe-old.norvanb-journal", std::chrono::minutes(16));
  // A file dated ahead of the clock is not stale and stays.
  touch(".norva-write-probe-future.norvanb", -std::chrono::minutes(30));
  touch(".norva-write-probe", std::chrono::hours(1));  // the prefix without its hyphen
  touch("notebook.norvanb", std::chrono::hours(1));

  const StorageProbeReport report = run_storage_probe(dir.path(), 5, env);
  EXPECT_EQ(report.samples, 5u);
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{".norva-write-probe", ".norva-write-probe-future.norvanb",
                                      ".norva-write-probe-young.norvanb", "notebook.norvanb"}));
}

TEST(StorageProbe, UnusableFolderFailsAndLeavesNothing) {
  norva::testing::TempDir dir;
  const auto missing = dir.path() / "missing";
  try {
    run_storage_probe(missing, 5, platform::default_env());
    FAIL() << "probed a folder that does not exist";
  } catch (const NotebookDbError& e) {
    EXPECT_EQ(e.kind(), NotebookDbErrorKind::Sqlite) << e.what();
  }
  // The failed probe must not have created the folder on its way.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace norva::notebook_file
