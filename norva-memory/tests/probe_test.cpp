/*
 * Checks how a storage directory gets its verdict, and what is reported when writing to it fails.
 * The probe that measures writes is the last argument of check_storage_directory: most calls pass
 * a function that returns a made report or throws, so the result depends on neither disk nor
 * network. One call omits it and meets a real failure on disk.
 */
#include "norva-memory/src/probe.hpp"
#include "norva-json/src/record.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::memory {
namespace {

// Only the mean varies; the timings left at zero show up as zeros in the JSON expected below.
notebook_file::StorageProbeReport report_with_mean(uint64_t mean_us) {
  notebook_file::StorageProbeReport r;
  r.directory = "/data/notebooks";
  r.samples = 5;
  r.mean_us = mean_us;
  return r;
}

TEST(StorageDirectoryCheck, VerdictFollowsTheMeanWriteTime) {
  // Each limit is tested from both sides and belongs to the slower verdict: 9999 is still "fast"
  // and 10000 is "acceptable", with the next steps at 40000 and 150000 microseconds.
  const std::pair<uint64_t, std::string_view> cases[] = {
      {0, "fast"},     {9999, "fast"},   {10000, "acceptable"}, {39999, "acceptable"},
      {40000, "slow"}, {149999, "slow"}, {150000, "verySlow"},  {900000, "verySlow"},
  };
  for (const auto& [mean, verdict] : cases) {
    // The lambda copies the mean through an init capture, since mean is a structured binding,
    // which C++ before C++20 does not let a lambda capture by name.
    const DirectoryCheck check = check_storage_directory(
        "/data/notebooks", 5, platform::default_env(),
        [mean = mean](const std::filesystem::path&, uint64_t) { return report_with_mean(mean); });
    EXPECT_EQ(check.verdict, std::optional<std::string>(verdict)) << mean;
    EXPECT_EQ(check.error, std::nullopt);
  }
  // The expectations inside the probe count only if it runs; the meanUs of 10000 in the JSON shows
  // that it did.
  const DirectoryCheck check =
      check_storage_directory("/data/notebooks", 5, platform::default_env(),
                              [](const std::filesystem::path& dir, uint64_t samples) {
                                EXPECT_EQ(dir, "/data/notebooks");
                                EXPECT_EQ(samples, 5u);
                                return report_with_mean(10000);
                              });
  EXPECT_EQ(json::to_json(check),
            R"({"directory":"/data/notebooks","isNetwork":false,"syncedBy":null,"write":{)"
            R"("directory":"/data/notebooks","openUs":0,"samples":5,"commitsCounted":0,)"
            R"("meanUs":10000,"p50Us":0,"p95Us":0,"maxUs":0,"totalUs":0},)"
            R"("verdict":"acceptable","error":null})");
}

TEST(StorageDirectoryCheck, AFolderThatCannotBeWrittenReportsTheErrorAndStillItsPlace) {
  norva::testing::TempDir tmp;
  // A folder under a regular file cannot be made or written, whatever the account may do.
  const std::filesystem::path blocker = tmp.path() / "Dropbox";
  // The temporary stream closes at the end of the statement, so the regular file is in place
  // before the check starts.
  std::ofstream(blocker) << "a file";
  const DirectoryCheck check =
      check_storage_directory(blocker / "notebooks", 5, platform::default_env());
  // No measurement means no verdict: both stay empty together, and the error text takes their
  // place.
  EXPECT_EQ(check.write, std::nullopt);
  EXPECT_EQ(check.verdict, std::nullopt);
  ASSERT_TRUE(check.error.has_value());
  EXPECT_FALSE(check.error->empty());
  EXPECT_FALSE(check.is_network);
  // Found from the folder name in the path, so it is reported even though nothing could be written
  // there.
  EXPECT_EQ(check.synced_by, std::optional<std::string>("Dropbox"));

  // In the source each backslash is doubled, so the path begins with two. The probe throws, and
  // the check must catch that, keep the message unchanged as the error and still report the
  // network share.
  const DirectoryCheck share = check_storage_directory(
      "\\\\server\\share\\notebooks", 5, platform::default_env(),
      [](const std::filesystem::path&, uint64_t) -> notebook_file::StorageProbeReport {
        throw std::runtime_error("cannot write to \\\\server\\share\\notebooks: offline");
      });
  EXPECT_TRUE(share.is_network);
  EXPECT_EQ(share.error,
            std::optional<std::string>("cannot write to \\\\server\\share\\notebooks: offline"));
}

}  // namespace
}  // namespace norva::memory
