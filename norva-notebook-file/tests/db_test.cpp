// Opening notebook files: creation, migration, refusal of bad files, busy files, the commit
// counter.
#include <gtest/gtest.h>

#include <fstream>

#include "norva-notebook-file/tests/fixture.hpp"
#include "norva-sqlite/src/transaction.hpp"

namespace norva::notebook_file {
namespace {

using testing::NotebookTest;

// Lets each test prepare a file through raw() connections, run it through open(), and then query
// the schema that results. State set up by hand has to be written before open(), because open() is
// the call whose handling of it is under test.
class OpenTest : public NotebookTest {
 protected:
  // The table name is pasted into the SQL text, so pass only plain literals. Ordering by cid gives
  // the columns in table order, so back() is the column added last. An unknown table yields an
  // empty list, on which back() must not be called.
  std::vector<std::string> columns(const std::string& table) {
    return texts("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
  }
  // SQLite makes the sqlite_autoindex entries itself for PRIMARY KEY and UNIQUE constraints; they
  // are left out so that the list holds only the indexes named by the schema.
  std::vector<std::string> indexes() {
    return texts(
        "SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_autoindex%' "
        "ORDER BY name");
  }
  // A file with only the first `count` steps applied.
  void build_with_steps(std::size_t count) {
    // Local to this function, so it no longer holds the file when the test calls open(). The count
    // must not exceed the number of steps, which is eight here.
    sqlite::Connection c = raw();
    sqlite::apply_migrations(c, notebook_migration_steps().first(count), env);
  }
};

TEST_F(OpenTest, MissingFileIsCreatedWithTheWholeSchema) {
  EXPECT_EQ(open().migration_outcome(), MigrationOutcome::Created);

  // The list is exact, so a step that adds a table must extend it. SQLite creates sqlite_sequence
  // on its own as soon as a table uses AUTOINCREMENT.
  EXPECT_EQ(tables(), (std::vector<std::string>{
                          "artifact_refs", "artifact_store", "artifacts", "norva_migrations",
                          "notebook_meta", "sqlite_sequence", "workflow_run_step_llm_calls",
                          "workflow_run_step_messages", "workflow_run_steps", "workflow_runs"}));
  EXPECT_EQ(indexes(), (std::vector<std::string>{"idx_artifact_refs_artifact_id",
                                                 "idx_artifact_refs_artifact_key",
                                                 "idx_artifact_refs_key_value",
                                                 "idx_artifacts_notebook",
                                                 "idx_artifacts_parent",
                                                 "idx_artifacts_provenance",
                                                 "idx_artifacts_type",
                                                 "idx_artifacts_type_only",
                                                 "idx_workflow_run_step_llm_calls_message",
                                                 "idx_workflow_run_step_llm_calls_notebook_started",
                                                 "idx_workflow_run_step_llm_calls_run",
                                                 "idx_workflow_run_step_llm_calls_run_started",
                                                 "idx_workflow_run_step_llm_calls_source",
                                                 "idx_workflow_run_step_llm_calls_step",
                                                 "idx_workflow_run_step_llm_calls_usage",
                                                 "idx_workflow_run_step_messages_run",
                                                 "idx_workflow_run_step_messages_run_step",
                                                 "idx_workflow_run_step_messages_step",
                                                 "idx_workflow_run_step_messages_step_turn",
                                                 "idx_workflow_run_steps_notebook",
                                                 "idx_workflow_run_steps_run",
                                                 "idx_workflow_run_steps_run_sequence",
                                                 "idx_workflow_run_steps_run_step_attempt",
                                                 "idx_workflow_runs_active",
                                                 "idx_workflow_runs_notebook",
                                                 "idx_workflow_runs_notebook_created",
                                                 "idx_workflow_runs_workflow"}));
  EXPECT_EQ(recorded_names(),
            (std::vector<std::string>{
                "001_initial_norva_schema", "002_backfill_query_indexes",
                "003_notebook_meta_metadata_column", "004_llm_calls_source_and_nullable_run",
                "005_llm_calls_images", "006_notebook_lifetime_token_counters",
                "007_overview_stat_indexes", "008_workflow_run_result"}));
  // DISTINCT folds the eight records into one value, which shows that all steps of one run carry
  // the same time from the fixture's clock.
  EXPECT_EQ(texts("SELECT DISTINCT applied_at FROM norva_migrations"),
            std::vector<std::string>{"2026-03-07T08:05:09.042Z"});
  // Column order is part of the file format (SELECT * sees it).
  EXPECT_EQ(columns("workflow_run_step_llm_calls"),
            (std::vector<std::string>{
                "id", "workflow_run_id", "workflow_run_step_id", "workflow_run_step_message_id",
                "notebook_id", "source", "provider", "model", "call_kind", "input_tokens",
                "output_tokens", "cache_read_tokens", "cache_write_tokens", "latency_ms", "error",
                "started_at", "completed_at", "created_at", "images"}));
  EXPECT_EQ(columns("notebook_meta").back(), "lifetime_cache_write_tokens");
  EXPECT_EQ(columns("workflow_runs").back(), "result");
  // With the rollback journal, committed data is in the main file itself and no separate log has
  // to travel with it.
  EXPECT_EQ(texts("PRAGMA journal_mode"), std::vector<std::string>{"delete"});
}

TEST_F(OpenTest, MissingFileIsNotCreatedWhenCreationIsOff) {
  try {
    // With creation off, SQLite cannot open the path at all, so the error has the kind Sqlite and
    // not Migration: no step was reached.
    open({.create_missing = false});
    FAIL() << "a missing file opened";
  } catch (const NotebookDbError& error) {
    EXPECT_EQ(error.kind(), NotebookDbErrorKind::Sqlite);
  }
  // A refused open must not leave an empty file behind, since an empty file is a valid new
  // database to SQLite.
  EXPECT_FALSE(std::filesystem::exists(path));
  open();
  db.reset();
  // The same option succeeds once the file exists, so it forbids only creation and not opening.
  EXPECT_EQ(open({.create_missing = false}).migration_outcome(), MigrationOutcome::Unchanged);
}

TEST_F(OpenTest, CurrentFileOpensUnchangedWithoutWriting) {
  open();
  db.reset();
  {
    // A name of a later step does not make the file look out of date.
    sqlite::Connection c = raw();
    // The file now records nine names while the code knows eight. The check therefore has to ask
    // whether each known step is recorded, not whether the two lists are equal.
    sqlite::record_migration(c, "009_from_a_later_release", env);
  }
  // Taken after the extra record is written and its connection is gone, so any difference found
  // later comes from open() alone.
  const std::string before = snapshot();
  EXPECT_EQ(open().migration_outcome(), MigrationOutcome::Unchanged);
  EXPECT_EQ(db->commit_count(), 0u);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(OpenTest, FileLackingTheLastStepIsUpgraded) {
  // Seven of the eight steps leave only 008_workflow_run_result due.
  build_with_steps(7);
  {
    sqlite::Connection c = raw();
    // The row is written before the result column exists, so it shows what the upgrade gives to
    // old rows: null.
    c.execute(
        "INSERT INTO workflow_runs (id, notebook_id, workflow_id, created_at, updated_at) VALUES "
        "('r1', 'nb1', 'wf', 't', 't')");
  }
  // Checks the starting point. If result were already present, the later checks would pass without
  // proving an upgrade.
  ASSERT_EQ(columns("workflow_runs").back(), "updated_at");

  // Thirty hours move the clock from 2026-03-07T08:05 to 2026-03-08T14:05. Without the move, old
  // and new stamps would be equal and DISTINCT would return a single value.
  env.advance(std::chrono::hours(30));
  EXPECT_EQ(open().migration_outcome(), MigrationOutcome::Upgraded);
  // Only the step that ran now is stamped now.
  EXPECT_EQ(texts("SELECT DISTINCT applied_at FROM norva_migrations ORDER BY name"),
            (std::vector<std::string>{"2026-03-07T08:05:09.042Z", "2026-03-08T14:05:09.042Z"}));
  EXPECT_EQ(columns("workflow_runs").back(), "result");
  // ASSERT stops the test here if the run is gone, because the next line dereferences the result.
  ASSERT_TRUE(db->select_workflow_run("r1"));
  EXPECT_EQ(db->select_workflow_run("r1")->result, std::nullopt);
  EXPECT_EQ(recorded_names().size(), 8u);
}

TEST_F(OpenTest, EarlyFileKeepsItsRowsThroughTheRebuildAndBackfills) {
  // Only step 001 is applied, so open() has to run the other seven over the rows inserted below.
  build_with_steps(1);
  {
    sqlite::Connection c = raw();
    // A table dropped by hand: step 002 skips its indexes and is still recorded.
    c.execute("DROP TABLE workflow_run_steps");
    // The lifetime counters are columns of notebook_meta, so the backfill needs this row to hold
    // the totals.
    c.execute(
        "INSERT INTO notebook_meta (notebook_id, name, created_at, updated_at) VALUES ('nb1', "
        "'n', 't', 't')");
    // Two calls with equal counts tell a sum from a copy: 10 + 10 gives 20 input tokens, where
    // taking just one row would give 10.
    for (const char* id : {"c1", "c2"}) {
      c.execute(
          "INSERT INTO workflow_run_step_llm_calls (id, workflow_run_id, workflow_run_step_id, "
          "notebook_id, provider, model, call_kind, input_tokens, output_tokens, "
          "cache_read_tokens, cache_write_tokens, started_at, created_at) VALUES (?1, 'r1', "
          "'r1:s:1', 'nb1', 'p', 'm', 'k', 10, 20, 30, 40, 't', 't')",
          id);
    }
  }
  EXPECT_EQ(open().migration_outcome(), MigrationOutcome::Upgraded);

  const auto calls = db->select_llm_calls_of_run("r1");
  ASSERT_EQ(calls.size(), 2u);
  // The insert named neither source nor images, so "workflow" and 0 are values the migration
  // filled in.
  EXPECT_EQ(calls[0].source, "workflow");
  EXPECT_EQ(calls[0].workflow_run_step_id, "r1:s:1");
  EXPECT_EQ(calls[0].images, 0);
  EXPECT_EQ(db->select_notebook_lifetime_tokens(), (TokenTotals{20, 40, 60, 80}));
  // The "s" after "step" in the pattern keeps the indexes of the step_messages and step_llm_calls
  // tables out of the count. Zero shows that the dropped table's indexes were skipped, and the
  // eight records below show that the upgrade still finished.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'idx_workflow_run_steps%'"),
            0);
  EXPECT_EQ(recorded_names().size(), 8u);
}

TEST_F(OpenTest, GarbageFileIsRefusedWithTheChainedMigrationText) {
  {
    // The inner scope closes the stream, which flushes all the bytes before open() reads the file.
    std::ofstream out(path, std::ios::binary);
    // The content must not be empty, since SQLite would take an empty file for a new database and
    // the open would succeed.
    out << std::string(4096, 'x');
  }
  try {
    open();
    FAIL() << "opened a file that is not a database";
  } catch (const NotebookDbError& e) {
    // SQLite does not read the header when it opens a file, only at the first statement that needs
    // it. The failure therefore shows up during migration and has that kind.
    EXPECT_EQ(e.kind(), NotebookDbErrorKind::Migration);
    EXPECT_STREQ(e.what(),
                 "migration error: storage error during migration: file is not a database");
    ASSERT_NE(find_in_chain<sqlite::SqliteError>(e), nullptr);
    EXPECT_EQ(find_in_chain<sqlite::SqliteError>(e)->primary_code(), 26);  // SQLITE_NOTADB
  }
  // The refused file keeps its size, so it was neither truncated nor extended.
  EXPECT_EQ(std::filesystem::file_size(path), 4096u);
}

TEST_F(OpenTest, FileHeldByAnotherConnectionFailsBusy) {
  // Creating the file first leaves no step due, so the lock is the only thing that can make the
  // later open fail.
  open();
  db.reset();
  sqlite::Connection holder = raw();
  // In rollback-journal mode an exclusive transaction shuts out readers too, so even looking up
  // the recorded steps fails.
  holder.execute_batch("BEGIN EXCLUSIVE");
  try {
    // A short wait keeps the test quick, as the holder does not let go until after the failure.
    open({.busy_timeout_ms = 50});
    FAIL() << "opened a file held exclusively elsewhere";
  } catch (const NotebookDbError& e) {
    EXPECT_EQ(e.kind(), NotebookDbErrorKind::Sqlite);
    EXPECT_TRUE(sqlite::is_busy_or_locked(e));
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the text open.
    EXPECT_EQ(std::string(e.what()).rfind("storage error: ", 0), 0u) << e.what();
  }
  holder.execute_batch("COMMIT");
  EXPECT_NO_THROW(open());
}

TEST_F(OpenTest, ReadOnlyFileOpensWhenCurrentAndIsNotWritableWhenMigrationsAreDue) {
  // "mode=ro" makes every connection on the URI read-only, as a read-only file would.
  const std::string read_only = "file:" + path + "?mode=ro";
  { std::ofstream touch(path); }  // an empty file: every step is due
  try {
    // Calls NotebookDb::open directly because the name is a URI and not the fixture's path. The
    // error's detail and message repeat that URI as it was passed.
    NotebookDb::open(read_only, env);
    FAIL() << "migrated a read-only file";
  } catch (const NotebookDbError& e) {
    EXPECT_EQ(e.kind(), NotebookDbErrorKind::NotWritable);
    EXPECT_EQ(e.detail(), read_only);
    EXPECT_EQ(std::string(e.what()), "cannot write to " + read_only +
                                         " \u2014 the file or the folder holding it is read-only");
  }

  // A writable open applies the steps to the empty file, so the read-only open that follows has
  // nothing to migrate.
  open();
  db.reset();
  NotebookDb current = NotebookDb::open(read_only, env);
  EXPECT_EQ(current.migration_outcome(), MigrationOutcome::Unchanged);
  try {
    current.insert_artifact(artifact("a1"));
    FAIL() << "wrote through a read-only connection";
  } catch (const NotebookDbError& e) {
    // A write refused after a successful open has the kind Sqlite; above, NotWritable came from a
    // migration that could not write.
    EXPECT_EQ(e.kind(), NotebookDbErrorKind::Sqlite);
    EXPECT_EQ(find_in_chain<sqlite::SqliteError>(e)->primary_code(), 8);  // SQLITE_READONLY
  }
}

TEST_F(OpenTest, CommitCounterCountsCommittedWritesOnly) {
  NotebookDb& nb = open();
  nb.insert_artifact(artifact("a1"));
  // Two inserts in one write() are one commit, so the count is 1 + 1 = 2 and not 3.
  nb.write([&](NotebookDb& scope) {
    scope.insert_artifact(artifact("a2"));
    scope.insert_artifact_content("a2", testing::bytes("x"));
  });
  EXPECT_EQ(nb.commit_count(), 2u);

  // The insert of a3 succeeds before the duplicate a1 throws. The exception leaves write(), which
  // rolls back the whole scope: a3 is gone and the count stays at 2.
  EXPECT_THROW(nb.write([&](NotebookDb& scope) {
    scope.insert_artifact(artifact("a3"));
    scope.insert_artifact(artifact("a1"));  // duplicate id
  }),
               NotebookDbError);
  nb.select_artifact("a1");
  EXPECT_EQ(nb.commit_count(), 2u);
  EXPECT_FALSE(nb.select_artifact("a3"));
}

// The data version moves for another connection's commits, not for the handle's own.
TEST_F(OpenTest, TheDataVersionMovesOnlyForOtherConnectionsCommits) {
  NotebookDb& nb = open();
  // Opened once the schema is in place, so this handle has no steps to commit.
  NotebookDb other = NotebookDb::open(path, env);
  uint64_t seen = 0;
  nb.read([&](NotebookDb& scope) { seen = scope.data_version(); });
  nb.insert_artifact(artifact("a1"));
  // The insert of a1 went through this same handle, so the version still equals the one seen
  // before it.
  nb.write([&](NotebookDb& scope) { EXPECT_EQ(scope.data_version(), seen); });
  other.insert_artifact(artifact("a2"));
  // Only inequality is tested; neither the size nor the direction of the change is relied on.
  nb.write([&](NotebookDb& scope) { EXPECT_NE(scope.data_version(), seen); });
}

}  // namespace
}  // namespace norva::notebook_file
