/*
 * Runs the notebook index's migrations on real files in a temporary folder and checks the outcome,
 * the recorded steps and the resulting schema. A case leaves the file missing or prepares it
 * through a side connection, then migrates it directly with migrate_notebook_index or through
 * open(), which runs the same migration and wraps a failure in NotebookIndexError. Snapshots of
 * the schema taken before and after show that a refused or failed run changed nothing. The last
 * case turns from migrations to a write that meets another connection's lock.
 */
#include "norva-sqlite/src/migrations.hpp"

#include <sqlite3.h>

#include <fstream>

#include "norva-notebook-index/tests/index_fixture.hpp"

namespace norva::notebook_index {
namespace {

using testing::IndexTest;

// Listed in name order, because recorded_names() sorts by name and the two are compared as whole
// vectors.
const std::vector<std::string> kAllMigrations = {
    "001_initial_notebook_index_schema", "002_prune_storageless_notebook_rows",
    "003_folder_items_notebook_index", "004_notebook_listing_cache", "005_listing_cache_stats"};

// The helpers open a connection of their own for each query, so they see what is committed in the
// file and not the state of the index under test.
class IndexMigrationTest : public IndexTest {
 protected:
  std::vector<std::string> names(const std::string& sql) {
    sqlite::Connection db = raw();
    sqlite::Statement s = db.prepare(sql);
    std::vector<std::string> out;
    while (s.step()) out.push_back(s.text(0));
    return out;
  }
  std::vector<std::string> tables() {
    return names("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
  }
  // Joins each name with its applied_at, so a step that was recorded again at another time shows
  // up as a difference.
  std::vector<std::string> recorded() {
    return names("SELECT name || ' ' || applied_at FROM norva_migrations ORDER BY name");
  }
  std::vector<std::string> recorded_names() {
    return names("SELECT name FROM norva_migrations ORDER BY name");
  }
  // Indexes that SQLite makes for PRIMARY KEY and UNIQUE have a NULL sql, and joining with NULL
  // would turn the whole line into NULL, hence the coalesce.
  std::string schema() {
    std::string out;
    for (const auto& line : names("SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM "
                                  "sqlite_master ORDER BY name")) {
      out += line + "\n";
    }
    return out;
  }

  // An earlier release's file: the base tables and a legacy migrations table of `rows` rows,
  // with one notebook that has a storage row and one that has none.
  void write_legacy_file(int rows) {
    sqlite::Connection db = raw();
    // The folder items name f1, which has no row in notebook_folders. The tables declare no
    // foreign keys, so the inserts pass.
    db.execute_batch(
        "CREATE TABLE notebooks (notebook_id TEXT NOT NULL PRIMARY KEY,product_id TEXT,title "
        "TEXT NOT NULL,status TEXT NOT NULL DEFAULT 'active',created_at TEXT NOT NULL,updated_at "
        "TEXT NOT NULL);"
        "CREATE TABLE notebook_storage (notebook_id TEXT NOT NULL PRIMARY KEY,db_path TEXT NOT "
        "NULL UNIQUE,storage_kind TEXT NOT NULL,registered_at TEXT NOT NULL,last_seen_at TEXT);"
        "CREATE TABLE notebook_folders (id TEXT NOT NULL PRIMARY KEY,name TEXT NOT NULL,parent_id "
        "TEXT,sort_order INTEGER NOT NULL DEFAULT 0,created_at TEXT NOT NULL);"
        "CREATE TABLE notebook_folder_items (folder_id TEXT NOT NULL,notebook_id TEXT NOT "
        "NULL,added_at TEXT NOT NULL,PRIMARY KEY (folder_id, notebook_id));"
        "CREATE TABLE notebook_preferences (notebook_id TEXT NOT NULL PRIMARY KEY,is_starred "
        "INTEGER NOT NULL DEFAULT 0,color_accent TEXT,sort_order INTEGER NOT NULL DEFAULT "
        "0,trashed_at TEXT,updated_at TEXT NOT NULL);"
        "CREATE TABLE schema_migrations (id INTEGER PRIMARY KEY, hash TEXT);"
        "INSERT INTO notebooks VALUES ('kept', 'p1', 'Kept', 'active', 't', 't');"
        "INSERT INTO notebooks VALUES ('orphan', NULL, 'Orphan', 'active', 't', 't');"
        "INSERT INTO notebook_storage VALUES ('kept', '/n/kept.norvanb', 'managed', 't', 't');"
        "INSERT INTO notebook_folder_items VALUES ('f1', 'kept', 't'), ('f1', 'orphan', 't');"
        "INSERT INTO notebook_preferences VALUES ('orphan', 1, NULL, 0, NULL, 't');"
        "INSERT INTO notebook_preferences VALUES ('kept', 1, NULL, 0, NULL, 't');");
    // The loop number merely fills the hash column; the tests depend on how many rows there are.
    // With 0 the table exists but is empty.
    for (int i = 0; i < rows; ++i)
      db.execute("INSERT INTO schema_migrations (hash) VALUES (?1)", i);
  }
};

// Migrates a missing file, then twice more, once through the index and once directly. Both repeats
// must report Unchanged and leave the schema and the recorded times as they were.
TEST_F(IndexMigrationTest, ANewFileGetsEveryTableAndMigrationAndReopeningChangesNothing) {
  EXPECT_EQ(migrate_notebook_index(path, platform::default_env()),
            NotebookIndexMigrationOutcome::CreatedSchema);
  EXPECT_EQ(tables(),
            (std::vector<std::string>{"norva_migrations", "notebook_folder_items",
                                      "notebook_folders", "notebook_listing_cache",
                                      "notebook_preferences", "notebook_storage", "notebooks"}));
  EXPECT_EQ(recorded_names(), kAllMigrations);
  // The column comes from the last migration, so finding it shows that the later steps really
  // altered the table and were not just recorded.
  EXPECT_EQ(names("SELECT name FROM pragma_table_info('notebook_listing_cache') WHERE name = "
                  "'stats_json'"),
            std::vector<std::string>{"stats_json"});
  const std::string schema_before = schema();
  const auto rows_before = recorded();

  EXPECT_EQ(open().migration_outcome(), NotebookIndexMigrationOutcome::Unchanged);
  // WAL mode is stored in the database file, which is why a side connection can see that the index
  // switched it on.
  EXPECT_EQ(names("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // Closes the index's connection, so the next run has the file to itself.
  index.reset();
  EXPECT_EQ(migrate_notebook_index(path, platform::default_env()),
            NotebookIndexMigrationOutcome::Unchanged);
  EXPECT_EQ(schema(), schema_before);
  EXPECT_EQ(recorded(), rows_before);
}

// Three rows are the smallest baseline accepted. The orphan notebook has no storage row, so
// migration 002 must remove it from notebooks, folder items and preferences, leaving just "kept"
// in each.
TEST_F(IndexMigrationTest, ALegacyBaselineOfThreeOrMoreRowsIsAdoptedAndPruned) {
  write_legacy_file(3);
  EXPECT_EQ(open().migration_outcome(), NotebookIndexMigrationOutcome::AdoptedLegacyBaseline);
  {
    sqlite::Connection db = raw();
    EXPECT_FALSE(sqlite::table_exists(db, "schema_migrations"));
  }
  EXPECT_EQ(recorded_names(), kAllMigrations);
  EXPECT_EQ(names("SELECT notebook_id FROM notebooks"), std::vector<std::string>{"kept"});
  EXPECT_EQ(names("SELECT notebook_id FROM notebook_folder_items"),
            std::vector<std::string>{"kept"});
  EXPECT_EQ(names("SELECT notebook_id FROM notebook_preferences"),
            std::vector<std::string>{"kept"});
  // The later migrations ran on the adopted tables.
  EXPECT_EQ(index->select_registry_product_id("kept"), "p1");
  EXPECT_TRUE(index->select_listing_cache().empty());
}

// Tries 2, just below the limit, and 0, where the legacy table is present but empty. Both must be
// refused with the number found in the message.
TEST_F(IndexMigrationTest, ALegacyBaselineWithTooFewRowsIsRefusedAndLeftUntouched) {
  for (int rows : {2, 0}) {
    // The second round needs a fresh file, as write_legacy_file uses plain CREATE TABLE and would
    // fail on the tables left by the first.
    std::filesystem::remove(path);
    write_legacy_file(rows);
    const std::string before = schema();
    try {
      open();
      FAIL() << "expected the open to fail for " << rows << " rows";
    } catch (const NotebookIndexError& e) {
      EXPECT_EQ(e.kind(), NotebookIndexErrorKind::Migration);
      EXPECT_EQ(std::string(e.what()),
                "migration error: notebook-index drizzle baseline incompatible: found " +
                    std::to_string(rows) + " migrations, expected 3");
      // The index error wraps the migration error, so the specific kind and the row count have to
      // be looked up in the chain of causes.
      auto* cause = norva::find_in_chain<NotebookIndexMigrationError>(e);
      ASSERT_NE(cause, nullptr);
      EXPECT_EQ(cause->kind(), NotebookIndexMigrationErrorKind::IncompatibleDrizzleBaseline);
      EXPECT_EQ(cause->found(), rows);
    }
    EXPECT_EQ(schema(), before);  // no norva_migrations table, legacy table kept
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM schema_migrations"), rows);
  }
}

TEST_F(IndexMigrationTest, AFileWithTheFirstMigrationOnlyGetsTheRestAndLosesStoragelessRows) {
  {
    sqlite::Connection db = raw();
    db.execute(sqlite::kCreateMigrationsTable);
    // The step is given no content: it records 001 as applied, while write_legacy_file supplies
    // the tables that 001 would have made.
    std::vector<sqlite::MigrationStep> first = {{"001_initial_notebook_index_schema", {}, {}}};
    sqlite::apply_migrations(db, first, platform::default_env());
  }
  write_legacy_file(0);
  // The legacy table has to go, so that the runner meets a file whose base is known from the
  // record of 001 and not from a legacy baseline.
  raw().execute_batch("DROP TABLE schema_migrations");
  EXPECT_EQ(migrate_notebook_index(path, platform::default_env()),
            NotebookIndexMigrationOutcome::AppliedUpgrades);
  EXPECT_EQ(recorded_names(), kAllMigrations);
  EXPECT_EQ(names("SELECT notebook_id FROM notebooks"), std::vector<std::string>{"kept"});
  EXPECT_EQ(names("SELECT notebook_id FROM notebook_preferences"),
            std::vector<std::string>{"kept"});
  EXPECT_EQ(names("SELECT notebook_id FROM notebook_folder_items"),
            std::vector<std::string>{"kept"});
}

// Removes the records of 003 and 005 but leaves the stats_json column in place. The next run
// repeats 003, which succeeds, and then 005, which fails on the duplicate column.
TEST_F(IndexMigrationTest, AStatsColumnWithoutItsRecordFailsWholeAndLeavesTheFileAsItWas) {
  migrate_notebook_index(path, platform::default_env());
  // The index made by 003 is dropped as well, so that its absence after the failed run proves the
  // rollback.
  raw().execute_batch(
      "DELETE FROM norva_migrations WHERE name IN ('003_folder_items_notebook_index', "
      "'005_listing_cache_stats'); DROP INDEX idx_notebook_folder_items_notebook");
  const std::string before = schema();
  try {
    migrate_notebook_index(path, platform::default_env());
    FAIL() << "expected a duplicate column failure";
  } catch (const NotebookIndexMigrationError& e) {
    EXPECT_EQ(e.kind(), NotebookIndexMigrationErrorKind::Sqlite);
    EXPECT_STREQ(
        e.what(),
        "storage error during notebook-index migration: duplicate column name: stats_json");
  }
  EXPECT_EQ(schema(), before);  // 003's index, which ran first, was rolled back too
  // Five records less the two deleted; the repeated 003 must not have been recorded.
  EXPECT_EQ(recorded_names().size(), 3u);
}

TEST_F(IndexMigrationTest, AFileThatIsNotADatabaseFailsWithTheChainedMigrationText) {
  std::ofstream(path) << "plain text, certainly not an SQLite database header or page";
  try {
    open();
    FAIL() << "expected the open to fail";
  } catch (const NotebookIndexError& e) {
    EXPECT_EQ(e.kind(), NotebookIndexErrorKind::Migration);
    // Each layer puts its own prefix before the text of its cause, ending in SQLite's own message.
    EXPECT_STREQ(e.what(),
                 "migration error: storage error during notebook-index migration: file is not a "
                 "database");
    auto* sqlite_error = norva::find_in_chain<sqlite::SqliteError>(e);
    ASSERT_NE(sqlite_error, nullptr);
    EXPECT_EQ(sqlite_error->extended_code(), SQLITE_NOTADB);
  }
}

TEST_F(IndexMigrationTest, AWriteLockHeldByAnotherConnectionGivesTheBusyStorageError) {
  NotebookIndex& idx = open();
  sqlite::Connection holder = raw();
  // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would take none until the first
  // write and the upsert would go through.
  holder.execute_batch("BEGIN IMMEDIATE");
  try {
    idx.upsert_is_starred("nb", true);  // waits the 5000 ms busy timeout, then fails
    FAIL() << "expected a busy error";
  } catch (const NotebookIndexError& e) {
    EXPECT_EQ(e.kind(), NotebookIndexErrorKind::Sqlite);
    EXPECT_STREQ(e.what(), "storage error: database is locked");
    EXPECT_TRUE(sqlite::is_busy_or_locked(e));
  }
  // Once the lock is released the same call on the same index must succeed, which shows that the
  // busy failure left its connection usable.
  holder.execute_batch("ROLLBACK");
  idx.upsert_is_starred("nb", true);
  EXPECT_TRUE(idx.select_notebook_preferences("nb")->is_starred);
}

}  // namespace
}  // namespace norva::notebook_index
