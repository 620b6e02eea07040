// The watch-folder job on a real folder, with a kit on a manual clock.
#include "norva-intake/src/watch_folder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "norva-intake/tests/intake_fixture.hpp"
#include "norva-json/src/record.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::intake {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

class WatchFolderTest : public ::testing::Test {
 protected:
  WatchFolderTest() {
    fs::create_directories(folder);
    fs::create_directories(outside);
    kit = testing::open_intake_kit(dir.path() / "ws", env);
    kit->runtime_state().upsert_runtime_state_value("segmentation_payload", "pdf", "t");
    kit->runtime_state().upsert_runtime_state_value("segmentation_ladder", "extracted", "t");
    kit->catalog().file().with_connection([&](sqlite::Connection& db) {
      db.execute_batch(
          "INSERT INTO products (product_id, product_key, label, active, updated_at) VALUES"
          " ('p-auto', 'auto', 'Auto', 1, 't');");
    });
  }

  // A PDF-named file, last changed `age` before the clock's now.
  void file(const std::string& relative, const std::string& content, seconds age = seconds(3600)) {
    const fs::path path = folder / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "%PDF-1.4\n" << content;
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
  }
  std::string run(std::string config = "") {
    if (config.empty())
      config = fmt::format(R"({{"folderPath":{},"productKey":"auto"}})",
                           json::to_string(json::Value(folder.string())));
    runtime_state::Job job;
    job.id = "j1";
    job.name = "Scans";
    job.kind = "watch-folder";
    job.config_json = config;
    try {
      const work_queue::JobRunOutcome outcome = run_watch_folder_job(*kit, job, {});
      return outcome.status + ": " + outcome.detail.value_or("");
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  }
  // Each notebook's name with its staged file names.
  std::map<std::string, std::vector<std::string>> notebooks() {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& summary : notebooks::NotebooksService(*kit).list()) {
      auto& names = out[summary.name];
      for (const auto& staged :
           notebooks::list_notebook_staged_files(notebooks::bind_notebook_handle(*kit, summary.id)))
        names.push_back(staged.file_name);
    }
    return out;
  }

  norva::testing::TempDir dir;
  fs::path folder = dir.path() / "scans";
  fs::path outside = dir.path() / "outside";
  // The kit's clock is the wall clock's now, so file times compare with it.
  std::shared_ptr<platform::ManualEnv> env =
      std::make_shared<platform::ManualEnv>(std::chrono::system_clock::now(), 3);
  std::shared_ptr<sdk::NorvaKit> kit;
};

TEST_F(WatchFolderTest, TakesNewDropsOnceAndStagesWhatIsAddedLater) {
  file("Smith/app.pdf", "a");
  file("Smith/stub.pdf", "b");
  file("jones-statement.pdf", "c");
  std::ofstream(outside / "secret.pdf") << "%PDF-1.4\nsecret";
  fs::create_directory_symlink(outside, folder / "Linked");

  EXPECT_EQ(run(), "done: took 2 drops, 0 unchanged, 0 still arriving, 0 waiting for the next run");
  using Names = std::vector<std::string>;
  EXPECT_EQ(notebooks(),
            (std::map<std::string, Names>{{"Smith", {"app.pdf", "stub.pdf"}},
                                          {"jones-statement", {"jones-statement.pdf"}}}));
  EXPECT_EQ(run(), "done: took 0 drops, 2 unchanged, 0 still arriving, 0 waiting for the next run");

  file("Smith/id.pdf", "d");
  file("Smith/late.pdf", "e", seconds(30));
  EXPECT_EQ(run(), "done: took 0 drops, 1 unchanged, 1 still arriving, 0 waiting for the next run");
  env->advance(seconds(60));
  EXPECT_EQ(run(), "done: took 1 drops, 1 unchanged, 0 still arriving, 0 waiting for the next run");
  EXPECT_EQ(notebooks()["Smith"], (Names{"app.pdf", "stub.pdf", "id.pdf", "late.pdf"}));
  EXPECT_TRUE(fs::exists(folder / "Smith" / "app.pdf"));
}

TEST_F(WatchFolderTest, TakesTwentyDropsPerRun) {
  for (int i = 0; i < 21; ++i) file(fmt::format("drop-{:02}.pdf", i), std::to_string(i));
  EXPECT_EQ(run(),
            "done: took 20 drops, 0 unchanged, 0 still arriving, 1 waiting for the next run");
  EXPECT_EQ(run(),
            "done: took 1 drops, 20 unchanged, 0 still arriving, 0 waiting for the next run");
}

TEST_F(WatchFolderTest, RefusesABadFolderOrConfiguration) {
  const std::string missing = (dir.path() / "gone").string();
  const struct {
    std::string config, outcome;
  } cases[] = {
      {R"({"folderPath":"scans","productKey":"auto"})",
       "error: workflow run failed: A watch folder must be a full folder path, as the folder "
       "picker returns it."},
      {R"({"productId":5,"folderPath":true})",
       "error: workflow run failed: invalid job config: invalid type: boolean `true`, expected a "
       "string"},
      {R"(["/in",null,null,null,"x"])",
       "error: workflow run failed: invalid job config: invalid length 5, expected fewer elements "
       "in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.config), c.outcome) << c.config;
  const std::string gone = run(fmt::format(R"({{"folderPath":{},"productKey":"auto"}})",
                                           json::to_string(json::Value(missing))));
  EXPECT_TRUE(gone.starts_with("error: workflow run failed: ")) << gone;
  EXPECT_NE(gone.find(missing), std::string::npos) << gone;
}

}  // namespace
}  // namespace norva::intake
