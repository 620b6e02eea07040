/*
 * Checks how the store keeps scheduled jobs: reading them back in order, refusing a repeated id,
 * and letting run results and edits change separate columns of one row. The tests start from a job
 * built by a shared helper, change a few fields, and compare whole rows, so a column that is lost
 * or altered by accident shows up. A raw connection to the same file writes a value that the
 * store's own methods are not used for.
 */
#include <sqlite3.h>

#include "norva-runtime-state/tests/store_fixture.hpp"

namespace norva::runtime_state {
namespace {

class JobsTest : public testing::StoreTest {
 protected:
  // Opened here, so the tests can use `store` without calling open() themselves.
  void SetUp() override { open(); }
  // created_at also serves as updated_at. active_hours and the last-run fields are left unset.
  static Job job(const std::string& id, const std::string& created_at) {
    return Job{.id = id,
               .name = "Archive " + id,
               .kind = "archive-notebooks",
               .config_json = R"({"container":"c"})",
               .interval_minutes = 60,
               .anchor_time = "02:00",
               .enabled = true,
               .created_at = created_at,
               .updated_at = created_at};
  }
};

// The ids sort opposite to the creation times, so a list ordered by id would put "alpha" first and
// fail.
TEST_F(JobsTest, JobsReadBackInCreationOrderWithTheirFields) {
  store->insert_job(job("zeta", "2025-01-01T00:00:00.000Z"));
  Job alpha = job("alpha", "2025-02-01T00:00:00.000Z");
  alpha.enabled = false;
  alpha.active_hours = "08:00-18:00";
  store->insert_job(alpha);
  auto jobs = store->select_jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].id, "zeta");
  EXPECT_EQ(jobs[1], alpha);
  EXPECT_EQ(store->select_job("missing"), std::nullopt);

  // A stored 2 reads as enabled.
  raw().execute("UPDATE jobs SET enabled = 2 WHERE id = 'alpha'");
  EXPECT_TRUE(store->select_job("alpha")->enabled);
}

// The store's error wraps the SQLite one, whose extended code tells a primary-key conflict from
// other constraint failures.
TEST_F(JobsTest, ASecondJobWithTheSameIdFailsAndLeavesTheFirst) {
  store->insert_job(job("j", "t1"));
  Job other = job("j", "t2");
  other.name = "Other";
  try {
    store->insert_job(other);
    FAIL() << "expected a constraint error";
  } catch (const RuntimeStateError& e) {
    EXPECT_EQ(e.kind(), RuntimeStateErrorKind::Sqlite);
    EXPECT_EQ(norva::find_in_chain<sqlite::SqliteError>(e)->extended_code(),
              SQLITE_CONSTRAINT_PRIMARYKEY);
  }
  EXPECT_EQ(store->select_job("j")->name, "Archive j");
}

TEST_F(JobsTest, RecordingARunAndUpdatingKeepEachOthersColumns) {
  store->insert_job(job("j", "2025-01-01T00:00:00.000Z"));
  EXPECT_EQ(store->record_job_run("j", "2025-01-02T00:00:00.000Z", "ok", std::nullopt), 1);
  Job ran = *store->select_job("j");
  EXPECT_EQ(ran.last_run_at, "2025-01-02T00:00:00.000Z");
  EXPECT_EQ(ran.updated_at, "2025-01-02T00:00:00.000Z");
  EXPECT_EQ(ran.last_status, "ok");
  EXPECT_EQ(ran.last_detail, std::nullopt);

  EXPECT_EQ(store->update_job({.id = "j",
                               .name = "Renamed",
                               .config_json = "{}",
                               .interval_minutes = 15,
                               .enabled = false,
                               .updated_at = "2025-01-03T00:00:00.000Z"}),
            1);
  Job updated = *store->select_job("j");
  // Starting from the row as the run left it requires the last-run columns to survive the update.
  // anchor_time was not given to update_job, so its "02:00" is cleared, not kept.
  Job expected = ran;
  expected.name = "Renamed";
  expected.config_json = "{}";
  expected.interval_minutes = 15;
  expected.anchor_time = std::nullopt;
  expected.enabled = false;
  expected.updated_at = "2025-01-03T00:00:00.000Z";
  EXPECT_EQ(updated, expected);

  // An id that matches no row is reported as a count of 0, not as an error.
  EXPECT_EQ(store->update_job({.id = "ghost", .name = "x", .config_json = "{}", .updated_at = "t"}),
            0);
  EXPECT_EQ(store->record_job_run("ghost", "t", "ok", "detail"), 0);
  EXPECT_EQ(store->delete_job("ghost"), 0);
  EXPECT_EQ(store->delete_job_row("j"), 1);
  EXPECT_TRUE(store->select_jobs().empty());
}

}  // namespace
}  // namespace norva::runtime_state
