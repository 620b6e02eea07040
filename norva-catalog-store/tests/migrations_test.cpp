// The catalog file's migration runner: the base step, the catalog's own module, and how the
// steps of several modules are merged. (The whole file as the kit opens it, every module with
// it, is tested in norva-sdk/tests/catalog_file_test.cpp.)
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog-store/tests/catalog_fixture.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sqlite/src/migrations.hpp"

namespace norva::catalog {
namespace {

using testing::CatalogFileTest;

// Step names of the catalog's own module, in the order they are recorded. The numbers 002, 007 and
// 008 are not used here, and the two test modules below slot into those gaps. A new catalog step
// means extending this list, the merged list in the ordering test, and the row count 8 that the
// left-out module test relies on.
const std::vector<std::string> kCatalogSteps = {
    "001_initial_catalog_schema", "003_agents",         "004_institution_memory", "005_recipes",
    "006_drop_rule_bundles",      "009_feedback_events"};

TEST_F(CatalogFileTest, TheCatalogsOwnModuleGivesItsTablesAndReopeningChangesNothing) {
  CatalogStore store = open_catalog_store(path, platform::default_env());
  EXPECT_EQ(store.migration_outcome(), CatalogMigrationOutcome::Migrated);
  // sqlite_sequence is created by SQLite itself once a table uses AUTOINCREMENT, so it shows up
  // here without a step naming it.
  EXPECT_EQ(tables(), (std::vector<std::string>{"agents", "extraction_schemas", "feedback_events",
                                                "institution_memory", "institution_product_configs",
                                                "norva_migrations", "products", "recipes",
                                                "report_templates", "settings", "sqlite_sequence",
                                                "taxonomies", "taxonomy_terms", "workflows"}));
  // Rowid order is the order in which steps were recorded, so this checks the sequence of the run
  // and not just the set of names.
  EXPECT_EQ(texts("SELECT name FROM norva_migrations ORDER BY rowid"), kCatalogSteps);
  const std::string before = snapshot();
  // The first store is still open here, so the second opening also has to get along with another
  // connection to the same file.
  CatalogStore again = open_catalog_store(path, platform::default_env());
  EXPECT_EQ(again.migration_outcome(), CatalogMigrationOutcome::Unchanged);
  EXPECT_EQ(snapshot(), before);
  // WAL mode is stored in the database file, which is why it can be read back after the opening.
  EXPECT_EQ(texts("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

// Two modules whose numbers interleave with each other and with the catalog's.
const std::vector<sqlite::MigrationStep> kFirstSteps = {
    {"002_first_a", {"CREATE TABLE first_a (x)"}, {}},
    {"008_first_b", {"CREATE TABLE first_b (x)"}, {}},
};
// Step 010 alters a table that step 008 of the other module creates, so running this module's
// steps as one block before the other's would fail on a missing first_b.
const std::vector<sqlite::MigrationStep> kSecondSteps = {
    {"007_second_a", {"CREATE TABLE second_a (x)"}, {}},
    {"010_second_b", {"ALTER TABLE first_b ADD COLUMN y"}, {}},
};

TEST_F(CatalogFileTest, TheStepsOfAllModulesRunInTheOrderOfTheirNumbers) {
  // The modules are listed with "second" ahead of "first" on purpose: list order must not matter.
  // Taken module by module, 010_second_b would run before 008_first_b; merged by number, the
  // sequence becomes 007, 008, 009, 010.
  const CatalogSchemaModule modules[] = {{"second", kSecondSteps}, {"first", kFirstSteps}};
  CatalogStore store = open_catalog_store(path, platform::default_env(), modules);
  EXPECT_EQ(texts("SELECT name FROM norva_migrations ORDER BY rowid"),
            (std::vector<std::string>{"001_initial_catalog_schema", "002_first_a", "003_agents",
                                      "004_institution_memory", "005_recipes",
                                      "006_drop_rule_bundles", "007_second_a", "008_first_b",
                                      "009_feedback_events", "010_second_b"}));
  // Column y is there only if the ALTER of step 010 ran after the CREATE of step 008.
  EXPECT_EQ(texts("SELECT name FROM pragma_table_info('first_b') ORDER BY cid"),
            (std::vector<std::string>{"x", "y"}));
}

TEST_F(CatalogFileTest, AModuleLeftOutRunsItsStepsWhenItComesBackAndNothingElseRunsAgain) {
  const CatalogSchemaModule first[] = {{"first", kFirstSteps}};
  // The returned store is a temporary, destroyed at the end of this statement, so the file is
  // closed before it is opened again with both modules.
  open_catalog_store(path, platform::default_env(), first);
  const CatalogSchemaModule both[] = {{"first", kFirstSteps}, {"second", kSecondSteps}};
  CatalogStore store = open_catalog_store(path, platform::default_env(), both);
  EXPECT_EQ(store.migration_outcome(), CatalogMigrationOutcome::Migrated);
  // The first opening recorded 8 rows: 6 catalog steps and 2 of "first". The late module's steps
  // therefore take rows 9 and 10. 007_second_a runs although 008 and 009 are already applied, so a
  // step is judged by whether its own name is recorded, not by the highest number reached.
  EXPECT_EQ(texts("SELECT name FROM norva_migrations WHERE rowid > 8 ORDER BY rowid"),
            (std::vector<std::string>{"007_second_a", "010_second_b"}));
}

TEST_F(CatalogFileTest, AModuleListThatReusesANumberOrNamesAStepWithoutOneIsRefusedUntouched) {
  // Number 005 belongs to the catalog's 005_recipes. The clash is on the number alone, since the
  // rest of the name differs.
  const std::vector<sqlite::MigrationStep> reuses = {{"005_again", {"CREATE TABLE t (x)"}, {}}};
  const std::vector<sqlite::MigrationStep> unnumbered = {{"memory", {"CREATE TABLE t (x)"}, {}}};
  // The base step's number is reserved in the same way: 001 is taken by
  // 001_initial_catalog_schema.
  const std::vector<sqlite::MigrationStep> base = {{"001_base", {"CREATE TABLE t (x)"}, {}}};
  const std::vector<std::pair<std::vector<sqlite::MigrationStep>, std::string>> cases = {
      {reuses, "catalog schema module odd: step '005_again' reuses number 005"},
      {unnumbered, "catalog schema module odd: step 'memory' is not numbered"},
      {base, "catalog schema module odd: step '001_base' reuses number 001"},
  };
  for (const auto& [steps, text] : cases) {
    const CatalogSchemaModule modules[] = {{"odd", steps}};
    try {
      open_catalog_store(path, platform::default_env(), modules);
      // ADD_FAILURE records the failure and carries on, so the remaining cases still run.
      ADD_FAILURE() << text << ": opened";
    } catch (const std::invalid_argument& e) {
      // The text is a std::string, so this compares characters and not pointers.
      EXPECT_EQ(e.what(), text);
    }
  }
  // The module list is checked before SQLite creates the file, so three refusals leave nothing on
  // disk.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(LocalRecipeStorePath, ReplacesTheCatalogFileNameWhateverItIs) {
  // Only the last path component is replaced. The folder is kept, and a bare file name yields a
  // bare relative name.
  EXPECT_EQ(local_recipe_store_path("/a/b/catalog.norvadb"), "/a/b/local.norvadb");
  EXPECT_EQ(local_recipe_store_path("/x/hq-copy.db"), "/x/local.norvadb");
  EXPECT_EQ(local_recipe_store_path("catalog.norvadb"), "local.norvadb");
}

TEST_F(CatalogFileTest, ALegacyFileWithoutRowsIsRefusedEveryTimeAndKeepsItsTable) {
  // Zero rows leaves the legacy migrations table present but empty, which gives the "found 0,
  // expected 1" in the message below.
  testing::write_legacy_file(raw(), 0);
  const std::string before = snapshot();
  // The second attempt shows that the first refusal left nothing behind that would make the file
  // pass as already migrated.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      CatalogStore::open(path, platform::default_env());
      FAIL() << "opened";
    } catch (const CatalogStoreError& e) {
      EXPECT_EQ(e.kind(), CatalogStoreErrorKind::Migration);
      EXPECT_STREQ(e.what(),
                   "migration error: catalog drizzle baseline incompatible: found 0 migrations, "
                   "expected 1");
      // The outer error carries only the kind and the text; the found count is on the nested
      // cause, so the chain is searched for it. The ASSERT guards the dereferences that follow.
      const auto* cause = find_in_chain<CatalogMigrationError>(e);
      ASSERT_NE(cause, nullptr);
      EXPECT_EQ(cause->kind(), CatalogMigrationErrorKind::IncompatibleDrizzleBaseline);
      EXPECT_EQ(cause->found(), 0);
    }
    // Not even norva_migrations stays behind.
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(CatalogFileTest, StorageFailuresOfTheOpeningAreMigrationErrors) {
  struct Case {
    std::string name;
    std::string path;
    std::string text;
  };
  {
    // The inner scope closes the stream, so the text is flushed to disk before SQLite opens the
    // file.
    std::ofstream junk(path);
    junk << "this catalog file is plain text, not a database; SQLite refuses its header.\n";
  }
  // The explicit length 16 keeps the NUL inside the string: 3 characters, the NUL, then 12 more.
  // Without it the literal would end at "cat".
  const std::vector<Case> cases = {
      {"not a database", path,
       "migration error: storage error during catalog migration: file is not a database"},
      {"missing folder", dir.file("absent/catalog.norvadb"),
       "migration error: storage error during catalog migration: unable to open database file"},
      {"NUL in the path", dir.file(std::string("cat\0alog.norvadb", 16)),
       "migration error: storage error during catalog migration: the database path holds a NUL "
       "character"},
  };
  for (const Case& c : cases) {
    try {
      open_catalog_store(c.path, platform::default_env());
      ADD_FAILURE() << c.name << ": opened";
    } catch (const CatalogStoreError& e) {
      EXPECT_EQ(e.kind(), CatalogStoreErrorKind::Migration) << c.name;
      EXPECT_EQ(e.what(), c.text) << c.name;
      // The NUL case has a SqliteError in its chain too, so callers can look for one type
      // whichever way the opening failed.
      EXPECT_NE(find_in_chain<sqlite::SqliteError>(e), nullptr) << c.name;
    }
  }
  // A failed opening must not create the missing parent folder.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
  // A path cut at its NUL would have created a file named "cat".
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "cat"));
}

}  // namespace
}  // namespace norva::catalog
