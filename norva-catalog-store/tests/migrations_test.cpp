#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog-store/tests/catalog_fixture.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sqlite/src/migrations.hpp"

namespace norva::catalog {
namespace {

using testing::CatalogFileTest;

const std::vector<std::string> kAllSteps = {"001_initial_catalog_schema",
                                            "003_agents",
                                            "004_institution_memory",
                                            "005_recipes",
                                            "006_drop_rule_bundles",
                                            "007_user_assistants",
                                            "008_plugins",
                                            "009_feedback_events",
                                            "010_plugin_paths_to_file_names",
                                            "011_memory",
                                            "012_memory_topics",
                                            "013_memory_proposals",
                                            "014_memory_pattern_tally",
                                            "015_user_assistant_theme",
                                            "016_user_assistant_icon_image"};

const std::vector<std::string> kAllTables = {
    "agents",
    "extraction_schemas",
    "feedback_events",
    "institution_memory",
    "institution_product_configs",
    "memory_chip_overlay",
    "memory_leases",
    "memory_observations",
    "memory_owner_state",
    "memory_pattern_tally",
    "memory_pins",
    "memory_proposals",
    "memory_sequence_rollup",
    "memory_suppressions",
    "memory_tool_rollup",
    "memory_topics",
    "norva_migrations",
    "plugins",
    "products",
    "recipes",
    "report_templates",
    "settings",
    "sqlite_sequence",
    "taxonomies",
    "taxonomy_terms",
    "user_assistants",
    "workflows",
};

// The later steps up to and including the one named.
std::span<const sqlite::MigrationStep> later_steps_through(std::string_view last) {
  auto steps = catalog_later_steps();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].name == last) return steps.first(i + 1);
  }
  ADD_FAILURE() << "no step " << last;
  return steps;
}

TEST_F(CatalogFileTest, ANewFileGetsEveryTableIndexAndStepAndReopeningChangesNothing) {
  EXPECT_EQ(migrate_catalog_store(path), CatalogMigrationOutcome::Migrated);
  // 25 schema tables and norva_migrations, plus SQLite's own sequence table of AUTOINCREMENT.
  EXPECT_EQ(tables(), kAllTables);
  EXPECT_EQ(texts("SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER "
                  "BY name"),
            (std::vector<std::string>{"memory_observations_owner_state", "memory_topics_live_slug",
                                      "recipes_one_active"}));
  EXPECT_EQ(texts("SELECT name FROM norva_migrations ORDER BY rowid"), kAllSteps);
  EXPECT_EQ(
      texts("SELECT name FROM pragma_table_info('user_assistants') ORDER BY cid"),
      (std::vector<std::string>{"id", "name", "icon", "tint", "instructions", "base_agent_key",
                                "pinned_notebook_id", "revision", "created_at", "updated_at",
                                "deleted_at", "plugin_key", "theme_json", "icon_png"}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM norva_migrations WHERE applied_at GLOB "
                   "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]."
                   "[0-9][0-9][0-9]Z'"),
            15);

  const std::string before = snapshot();
  CatalogStore store = open_catalog_store(path, platform::default_env());
  EXPECT_EQ(store.migration_outcome(), CatalogMigrationOutcome::Unchanged);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(texts("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

TEST_F(CatalogFileTest, ALocalRecipeStoreGetsTheSameSchemaBesideTheCatalog) {
  const std::filesystem::path local = local_recipe_store_path(path);
  EXPECT_EQ(local, dir.path() / "local.norvadb");
  CatalogStore store = open_local_recipe_store(local, platform::default_env());
  EXPECT_EQ(store.migration_outcome(), CatalogMigrationOutcome::Migrated);
  EXPECT_EQ(store.path(), local);
  path = local.string();
  EXPECT_EQ(tables(), kAllTables);
  EXPECT_EQ(recorded_names().size(), 15u);
}

TEST(LocalRecipeStorePath, ReplacesTheCatalogFileNameWhateverItIs) {
  EXPECT_EQ(local_recipe_store_path("/a/b/catalog.norvadb"), "/a/b/local.norvadb");
  EXPECT_EQ(local_recipe_store_path("/x/hq-copy.db"), "/x/local.norvadb");
  EXPECT_EQ(local_recipe_store_path("catalog.norvadb"), "local.norvadb");
}

// An earlier release's file: some base tables and a legacy migrations table of `rows` rows.
void write_legacy_file(sqlite::Connection db, int rows) {
  db.execute_batch(
      "CREATE TABLE settings (key TEXT NOT NULL PRIMARY KEY,value TEXT NOT NULL,updated_at TEXT "
      "NOT NULL,updated_by TEXT NOT NULL DEFAULT 'system');"
      "INSERT INTO settings VALUES ('k', 'v', 't', 'hq');"
      "CREATE TABLE schema_migrations (id INTEGER PRIMARY KEY, hash TEXT);");
  for (int i = 0; i < rows; ++i) db.execute("INSERT INTO schema_migrations (hash) VALUES (?1)", i);
}

TEST_F(CatalogFileTest, ALegacyFileWithMigrationRowsIsAdoptedWithoutTheBaseStatements) {
  write_legacy_file(raw(), 3);
  EXPECT_EQ(migrate_catalog_store(path), CatalogMigrationOutcome::LegacyAdopted);
  std::vector<std::string> now = tables();
  EXPECT_EQ(std::count(now.begin(), now.end(), "schema_migrations"), 0);
  // The base step's statements did not run: tables the legacy file lacks stay absent.
  EXPECT_EQ(std::count(now.begin(), now.end(), "taxonomies"), 0);
  EXPECT_EQ(std::count(now.begin(), now.end(), "agents"), 1);
  EXPECT_EQ(recorded_names().size(), 15u);
  EXPECT_EQ(texts("SELECT updated_by FROM settings"), std::vector<std::string>{"hq"});
}

TEST_F(CatalogFileTest, ALegacyFileWithoutRowsIsRefusedEveryTimeAndKeepsItsTable) {
  write_legacy_file(raw(), 0);
  const std::string before = snapshot();
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      CatalogStore::open(path, platform::default_env());
      FAIL() << "opened";
    } catch (const CatalogStoreError& e) {
      EXPECT_EQ(e.kind(), CatalogStoreErrorKind::Migration);
      EXPECT_STREQ(e.what(),
                   "migration error: catalog drizzle baseline incompatible: found 0 migrations, "
                   "expected 1");
      const auto* cause = find_in_chain<CatalogMigrationError>(e);
      ASSERT_NE(cause, nullptr);
      EXPECT_EQ(cause->kind(), CatalogMigrationErrorKind::IncompatibleDrizzleBaseline);
      EXPECT_EQ(cause->found(), 0);
    }
    // Not even norva_migrations stays behind.
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(CatalogFileTest, PluginPathsBecomeTheirFileNames) {
  migrate_catalog_store(path, later_steps_through("009_feedback_events"));
  sqlite::Connection db = raw();
  for (const char* stored :
       {"/Users/ana/Library/Plugins/loan-kit.norvaplugin", "intake.norvaplugin", "/"}) {
    db.execute(
        "INSERT INTO plugins (key, name, version, sha256, path, trust, installed_at) VALUES "
        "(?1, 'n', '1', 's', ?1, 'signed', 't')",
        stored);
  }
  EXPECT_EQ(migrate_catalog_store(path), CatalogMigrationOutcome::Migrated);
  EXPECT_EQ(texts("SELECT key || ' -> ' || path FROM plugins ORDER BY key"),
            (std::vector<std::string>{
                "/ -> /", "/Users/ana/Library/Plugins/loan-kit.norvaplugin -> loan-kit.norvaplugin",
                "intake.norvaplugin -> intake.norvaplugin"}));
}

TEST(PluginFileName, IsTheLastNameComponentOfThePath) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/a/b/x.norvaplugin", "x.norvaplugin"},
      {"x.norvaplugin", "x.norvaplugin"},
      {"a/b/", "b"},
      {"./a", "a"},
      {"a/./", "a"},
      {"", std::nullopt},
      {"/", std::nullopt},
      {".", std::nullopt},
      {"a/..", std::nullopt},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(plugin_file_name(path), name) << path;
}

TEST_F(CatalogFileTest, OnlyTheStepsNotRecordedRun) {
  EXPECT_EQ(migrate_catalog_store(path, later_steps_through("015_user_assistant_theme")),
            CatalogMigrationOutcome::Migrated);
  EXPECT_EQ(recorded_names().size(), 14u);
  EXPECT_EQ(migrate_catalog_store(path), CatalogMigrationOutcome::Migrated);
  EXPECT_EQ(recorded_names().size(), 15u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_table_info('user_assistants') WHERE name = "
                   "'icon_png'"),
            1);
}

// A step that fails after earlier statements of the same run succeeded.
const sqlite::MigrationStep kFailingStep = {
    "017_fault", {"CREATE TABLE fault_marker (x)", "INSERT INTO no_such_table VALUES (1)"}, {}};

TEST_F(CatalogFileTest, AFailingLaterStepLeavesANewFileEmpty) {
  std::vector<sqlite::MigrationStep> steps(catalog_later_steps().begin(),
                                           catalog_later_steps().end());
  steps.push_back(kFailingStep);
  try {
    migrate_catalog_store(path, steps);
    FAIL() << "migrated";
  } catch (const CatalogMigrationError& e) {
    EXPECT_EQ(e.kind(), CatalogMigrationErrorKind::Sqlite);
    EXPECT_STREQ(e.what(), "storage error during catalog migration: no such table: no_such_table");
    ASSERT_NE(find_in_chain<sqlite::SqliteError>(e), nullptr);
  }
  // Not one table, not even 001's row.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master"), 0);
}

TEST_F(CatalogFileTest, AFailingLaterStepLeavesAPartlyMigratedFileAsItWas) {
  migrate_catalog_store(path, later_steps_through("014_memory_pattern_tally"));
  const std::string before = snapshot();

  // 015 and 016 run and succeed inside the transaction, then the fault undoes them.
  std::vector<sqlite::MigrationStep> steps(catalog_later_steps().begin(),
                                           catalog_later_steps().end());
  steps.push_back(kFailingStep);
  EXPECT_THROW(migrate_catalog_store(path, steps), CatalogMigrationError);
  EXPECT_EQ(snapshot(), before);

  // A column that already exists where an unrecorded step adds it fails the run the same way.
  raw().execute_batch("ALTER TABLE user_assistants ADD COLUMN theme_json TEXT");
  const std::string with_column = snapshot();
  try {
    CatalogStore::open(path, platform::default_env());
    FAIL() << "opened";
  } catch (const CatalogStoreError& e) {
    EXPECT_STREQ(e.what(),
                 "migration error: storage error during catalog migration: duplicate column "
                 "name: theme_json");
  }
  EXPECT_EQ(snapshot(), with_column);
}

TEST_F(CatalogFileTest, StorageFailuresOfTheOpeningAreMigrationErrors) {
  struct Case {
    std::string name;
    std::string path;
    std::string text;
  };
  {
    std::ofstream junk(path);
    junk << "this catalog file is plain text, not a database; SQLite refuses its header.\n";
  }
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
      EXPECT_NE(find_in_chain<sqlite::SqliteError>(e), nullptr) << c.name;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "cat"));
}

}  // namespace
}  // namespace norva::catalog
