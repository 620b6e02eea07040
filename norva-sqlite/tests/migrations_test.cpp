/*
 * Applies lists of migration steps to a fresh database file and compares the step names returned,
 * the rows of the record table and the schema left behind. A manual clock makes the recorded times
 * exact. The failure tests also look for records, tables or an open transaction that a stopped run
 * might leave.
 */
#include "norva-sqlite/src/migrations.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "norva-platform/src/env.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::sqlite {
namespace {

std::vector<MigrationStep> steps() {
  return {
      {"001_first", {"CREATE TABLE a (x)"}, {}},
      {"002_second", {"CREATE TABLE b (x)", "INSERT INTO b VALUES (2)"}, {}},
      {"003_third", {"ALTER TABLE a ADD COLUMN y"}, {}},
  };
}

// The clock moves only when a test advances it, so steps without an advance between them get the
// same time.
class MigrationsTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // 2026-03-07T08:05:09.042Z
  platform::ManualEnv env{
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1772870709042))};
  Connection db = Connection::open(dir.file("test.db"));

  std::vector<std::pair<std::string, std::string>> recorded() {
    std::vector<std::pair<std::string, std::string>> out;
    // A missing table counts as no records, so this can also be called after a run that was rolled
    // back completely.
    if (!table_exists(db, "norva_migrations")) return out;
    Statement s = db.prepare("SELECT name, applied_at FROM norva_migrations ORDER BY name");
    while (s.step()) out.emplace_back(s.text("name"), s.text("applied_at"));
    return out;
  }
};

TEST_F(MigrationsTest, AFreshDatabaseGetsEveryStepInOrderWithOneRecordEach) {
  auto list = steps();
  // A step that takes time: the steps after it are stamped later.
  list[1].run = [&](Connection& c) {
    // The step still lists its own CREATE TABLE b, which would fail on a second creation, so this
    // passes only when run takes the place of the statements.
    c.execute_batch("CREATE TABLE b (x)");
    // 09.042 s plus 1.958999 s is 11.000999 s. The expected stamp is 11.000, so the time is cut to
    // milliseconds and not rounded up to 11.001.
    env.advance(std::chrono::microseconds(1'958'999));
  };
  EXPECT_EQ(apply_migrations(db, list, env),
            (std::vector<std::string>{"001_first", "002_second", "003_third"}));
  auto rows = recorded();
  const std::vector<std::pair<std::string, std::string>> stamped = {
      {"001_first", "2026-03-07T08:05:09.042Z"},
      {"002_second", "2026-03-07T08:05:11.000Z"},
      {"003_third", "2026-03-07T08:05:11.000Z"}};
  EXPECT_EQ(rows, stamped);
  EXPECT_TRUE(db.is_autocommit());

  // Everything recorded: nothing applied, nothing changed.
  env.advance(std::chrono::hours(1));
  // The clock is an hour ahead, so a record written again would show a different time.
  EXPECT_TRUE(apply_migrations(db, list, env).empty());
  EXPECT_EQ(recorded(), rows);
}

TEST_F(MigrationsTest, AStepIsSkippedByItsNameAlone) {
  // The table already has y, so running step 001 or 003 again would fail. Step 002 is missing
  // between two recorded ones and must still be applied.
  db.execute_batch("CREATE TABLE a (x, y)");
  db.execute(kCreateMigrationsTable);
  record_migration(db, "001_first", env);
  record_migration(db, "003_third", env);
  auto list = steps();
  EXPECT_EQ(apply_migrations(db, list, env), std::vector<std::string>{"002_second"});
  EXPECT_EQ(recorded().size(), 3u);
}

TEST_F(MigrationsTest, AFailureInTheLastStatementLeavesNothingOfTheRun) {
  auto list = steps();
  // The first statement of this step succeeds, so the rollback has to cover part of a step as well
  // as the three steps before it.
  list.push_back({"004_broken", {"CREATE TABLE c (x)", "ALTER TABLE missing ADD COLUMN z"}, {}});
  try {
    run_migrations(db, list, env);
    FAIL() << "expected a migration error";
  } catch (const MigrationError& e) {
    EXPECT_STREQ(e.what(), "storage error during migration: no such table: missing");
    // The SQLite error stays in the chain as the cause, so its code can still be read.
    ASSERT_NE(norva::find_in_chain<SqliteError>(e), nullptr);
    EXPECT_EQ(norva::find_in_chain<SqliteError>(e)->primary_code(), SQLITE_ERROR);
  }
  EXPECT_TRUE(recorded().empty());
  EXPECT_FALSE(table_exists(db, "a"));
  EXPECT_TRUE(db.is_autocommit());
}

TEST_F(MigrationsTest, AStepStatementThatReturnsRowsIsAnError) {
  std::vector<MigrationStep> list = {{"001_select", {"SELECT 1"}, {}}};
  EXPECT_THROW(run_migrations(db, list, env), MigrationError);
  EXPECT_TRUE(recorded().empty());
}

TEST_F(MigrationsTest, HelpersAnswerFromTheDatabase) {
  // Without the table, asking fails.
  EXPECT_THROW(migration_applied(db, "001_first"), SqliteError);

  db.execute(kCreateMigrationsTable);
  EXPECT_FALSE(migration_applied(db, "001_first"));
  record_migration(db, "001_first", env);
  EXPECT_TRUE(migration_applied(db, "001_first"));
  try {
    // The name is the table's primary key, so a second record of the same step is refused.
    record_migration(db, "001_first", env);
    FAIL() << "expected a constraint error";
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.extended_code(), SQLITE_CONSTRAINT_PRIMARYKEY);
  }

  // Views and indexes are listed in sqlite_master beside tables, so a lookup by name alone would
  // find them too.
  db.execute_batch(
      "CREATE TABLE real_table (x); CREATE VIEW a_view AS SELECT 1;"
      "CREATE INDEX an_index ON real_table (x)");
  EXPECT_TRUE(table_exists(db, "real_table"));
  EXPECT_FALSE(table_exists(db, "a_view"));
  EXPECT_FALSE(table_exists(db, "an_index"));
  EXPECT_FALSE(table_exists(db, "absent"));
}

}  // namespace
}  // namespace norva::sqlite
