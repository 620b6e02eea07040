/*
 * Exercises the migrations that build a context database, from a new file through reopening to
 * runs that fail. The tests work on the fixture's database file and read it back with plain SQL,
 * apart from the store's own methods. Where a run must change nothing, a snapshot taken before it
 * is compared with one taken after. The last test needs no file and pins the wording of the
 * store's errors.
 */
#include <cstdio>

#include "norva-context/src/db.hpp"
#include "norva-sqlite/tests/db_file.hpp"

namespace norva::context {
namespace {

class ContextFileTest : public norva::testing::DbFileTest {
 protected:
  ContextFileTest() : DbFileTest("context.norvadb") {}
};

// In the order the migrations run, since the test below reads the recorded names by rowid. A new
// migration has to be added here as well.
const std::vector<std::string> kAllMigrations = {
    "001_initial_context_schema",  "002_blob_content",   "003_source_role",
    "004_source_sheet_and_header", "005_source_history", "006_source_import_steps"};

TEST_F(ContextFileTest, ANewFileGetsEveryMigrationAndReopeningChangesNothing) {
  {
    // The inner scope closes the store before the file is examined.
    ContextStore store = open_context_store(path, platform::default_env());
    EXPECT_EQ(store.path(), path);
  }
  EXPECT_EQ(texts("SELECT name FROM norva_migrations ORDER BY rowid"), kAllMigrations);
  EXPECT_EQ(tables(),
            (std::vector<std::string>{"context_data", "context_source_versions", "context_sources",
                                      "context_version_rows", "norva_migrations"}));
  // Ordering by cid checks position as well as name: a column that a migration adds to an existing
  // table lands after those already there.
  EXPECT_EQ(texts("SELECT name FROM pragma_table_info('context_sources') ORDER BY cid"),
            (std::vector<std::string>{
                "id", "name", "description", "type", "file_name", "key_columns", "column_names",
                "column_map", "row_count", "file_hash", "imported_at", "updated_at", "content",
                "content_type", "role", "sheet_name", "header_row", "import_steps"}));
  // Indexes that SQLite makes itself for PRIMARY KEY and UNIQUE constraints have no SQL text, so
  // the filter leaves only those created by a statement.
  EXPECT_EQ(texts("SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER "
                  "BY name"),
            (std::vector<std::string>{"idx_context_data_lookup", "idx_context_source_versions",
                                      "idx_context_sources_role", "idx_context_version_rows"}));
  EXPECT_EQ(texts("PRAGMA journal_mode"), std::vector<std::string>{"wal"});

  const std::string before = snapshot();
  // False means there was nothing left to run. Both this call and the second open must leave the
  // snapshot as it was.
  EXPECT_FALSE(migrate_context_db(path, platform::default_env()));
  ContextStore again = open_context_store(path, platform::default_env());
  EXPECT_EQ(snapshot(), before);
}

// Two sources without a role can stand side by side, because SQLite treats NULLs in a unique index
// as distinct; a second "rates" is refused.
TEST_F(ContextFileTest, TheRoleIsUniqueAmongSourcesThatHaveOne) {
  ContextStore store = open_context_store(path, platform::default_env());
  const std::string insert =
      "INSERT INTO context_sources (id, name, type, file_name, key_columns, column_names, "
      "imported_at, updated_at, role) VALUES ";
  // The explicit return type passes the connection out by reference. It is used after
  // with_connection has returned, so the store has to stay alive to the end of the test.
  auto& db = store.with_connection([](sqlite::Connection& c) -> sqlite::Connection& { return c; });
  db.execute_batch(insert + "('a', 'A', 'csv', 'a.csv', '[]', '[]', 't', 't', NULL)");
  db.execute_batch(insert + "('b', 'B', 'csv', 'b.csv', '[]', '[]', 't', 't', NULL)");
  db.execute_batch(insert + "('c', 'C', 'csv', 'c.csv', '[]', '[]', 't', 't', 'rates')");
  // The id and name differ from the earlier rows, so the repeated role is what fails.
  EXPECT_THROW(
      db.execute_batch(insert + "('d', 'D', 'csv', 'd.csv', '[]', '[]', 't', 't', 'rates')"),
      sqlite::SqliteError);
}

TEST_F(ContextFileTest, AColumnThatExistsWhereAnUnrecordedMigrationAddsItFailsTheWholeRun) {
  migrate_context_db(path, platform::default_env());
  // Removes the record of the migration but leaves its column in place, so the next run tries to
  // add content a second time.
  raw().execute_batch("DELETE FROM norva_migrations WHERE name = '002_blob_content'");
  // Taken after the record is deleted, so the final comparison also shows that the failed run did
  // not write it back.
  const std::string before = snapshot();
  try {
    open_context_store(path, platform::default_env());
    FAIL() << "opened";
  } catch (const ContextStoreError& e) {
    EXPECT_EQ(e.kind(), ContextStoreErrorKind::Migration);
    EXPECT_STREQ(e.what(),
                 "migration error: storage error during context migration: duplicate column "
                 "name: content");
    // The original SQLite error must remain reachable as a cause behind the store's own error.
    EXPECT_NE(find_in_chain<sqlite::SqliteError>(e), nullptr);
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ContextFileTest, AFailingLaterMigrationLeavesNothingOfTheRun) {
  // Copies the real steps and adds a faulty one at the end, so the failure comes after the others
  // have run in the same call.
  std::vector<sqlite::MigrationStep> steps(context_migration_steps().begin(),
                                           context_migration_steps().end());
  steps.push_back({"007_fault", {"INSERT INTO no_such_table VALUES (1)"}, {}});
  EXPECT_THROW(migrate_context_db(path, platform::default_env(), steps), ContextMigrationError);
  // Zero objects means that even the migrations' own record table was rolled back; a commit after
  // each step would have left tables behind.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master"), 0);
}

TEST_F(ContextFileTest, AFileThatIsNotADatabaseFailsWithTheMigrationText) {
  {
    // Closing the file flushes the text to disk before the store opens it.
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("name,rate\nauto,5.9\nthis is a CSV file, not a SQLite database at all.\n", f);
    std::fclose(f);
  }
  try {
    open_context_store(path, platform::default_env());
    FAIL() << "opened";
  } catch (const ContextStoreError& e) {
    EXPECT_STREQ(e.what(),
                 "migration error: storage error during context migration: file is not a "
                 "database");
  }
}

TEST(ContextStoreErrorText, EachKindHasItsText) {
  const std::vector<std::pair<ContextStoreError, std::string>> cases = {
      {ContextStoreError::query("query returned more than 5 rows"),
       "query returned more than 5 rows"},
      {ContextStoreError::role_taken("rates", "Rate sheet"),
       "the role \"rates\" is already held by the source \"Rate sheet\" \u2014 replace that "
       "source to refresh its data, or clear its role first"},
      {ContextStoreError::nothing_to_move("undo"), "there is nothing to undo"},
      {ContextStoreError::name_held_by_tabular("Branches"),
       "\"Branches\" is a table source; a reference file can't replace it \u2014 import it under "
       "a different name"},
  };
  // The expected value is a std::string, so the contents are compared rather than pointers.
  for (const auto& [error, text] : cases) EXPECT_EQ(error.what(), text);
  // The index 1 refers to the role_taken entry, so the order of the cases matters here.
  EXPECT_EQ(cases[1].first.kind(), ContextStoreErrorKind::RoleTaken);
  EXPECT_EQ(cases[1].first.held_by(), "Rate sheet");
  // Pins the numeric value: a kind inserted ahead of this one would shift it and fail here.
  EXPECT_EQ(static_cast<int>(ContextStoreErrorKind::NameHeldByTabular), 5);
}

}  // namespace
}  // namespace norva::context
