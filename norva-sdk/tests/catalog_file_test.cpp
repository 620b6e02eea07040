// The catalog file as the kit opens it, with every schema module: the tables and history of a new
// file, the migration of older ones, the local recipe store, and a workspace's catalog written
// before the tables moved into their subsystems' stores (tests/fixtures/catalog-0326366.norvadb.gz,
// written by the code of commit 0326366: its own migrations, and rows put in through the stores
// and services of that code).
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "norva-assistants-store/src/store.hpp"
#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog-store/tests/catalog_fixture.hpp"
#include "norva-memory-store/src/memory_store.hpp"
#include "norva-memory-store/src/schema.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-plugins/src/installed.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/store_open.hpp"
#include "norva-sqlite/src/migrations.hpp"

namespace norva::sdk {
namespace {

using catalog::CatalogMigrationOutcome;
using catalog::CatalogSchemaModule;
using catalog::CatalogStore;
using catalog::CatalogStoreError;
using catalog::testing::CatalogFileTest;

// The expected history in the order the steps run. Steps of different modules interleave by
// number, and there is no 002, so the fifteen entries end at 016. The tests that count recorded
// names rely on this 15.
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

// Sorted by name, since the tests compare the whole vector and a table out of place fails like a
// missing one. A step that adds or drops a table must change this list too.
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

// Every module of the file, the catalog's own first.
std::vector<CatalogSchemaModule> all_modules() {
  // catalog_file_modules leaves out the catalog's own module, and migrate_catalog_file runs just
  // the modules it is given, so a direct migration needs the full list put together here.
  std::vector<CatalogSchemaModule> modules = {catalog::catalog_schema_module()};
  for (const CatalogSchemaModule& module : catalog_file_modules()) modules.push_back(module);
  return modules;
}

// Every module with only its steps up to and including the numbered step `last`.
std::vector<CatalogSchemaModule> modules_through(std::string_view last) {
  // Comparing the first three characters as text orders the steps correctly because the numbers
  // are zero-padded to one width. With last "009_feedback_events", a module holding 008 and 010
  // keeps 008: "008" <= "009" holds and "010" <= "009" does not. The loop stops at the first later
  // step, so it relies on each module listing its steps in ascending order.
  std::vector<CatalogSchemaModule> modules = all_modules();
  for (CatalogSchemaModule& module : modules) {
    size_t kept = 0;
    while (kept < module.steps.size() && module.steps[kept].name.substr(0, 3) <= last.substr(0, 3))
      ++kept;
    module.steps = module.steps.first(kept);
  }
  return modules;
}

// Runs the migration alone, without opening a store afterwards. Leaving out `modules` brings the
// file up to the newest step.
CatalogMigrationOutcome migrate(const std::string& path,
                                const std::vector<CatalogSchemaModule>& modules = all_modules()) {
  return catalog::migrate_catalog_file(path, platform::default_env(), modules);
}

// ---- a new file, and files of earlier releases ----

class CatalogFileSchemaTest : public CatalogFileTest {};

TEST_F(CatalogFileSchemaTest, ANewFileGetsEveryTableIndexAndStepAndReopeningChangesNothing) {
  // 2026-03-07T08:05:09.042Z
  platform::ManualEnv env(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1772870709042)));
  // The manual clock fixes the time written with each step, which lets the check of applied_at
  // below expect one exact text.
  EXPECT_EQ(catalog::migrate_catalog_file(path, env, all_modules()),
            CatalogMigrationOutcome::Migrated);
  // 25 schema tables and norva_migrations, plus SQLite's own sequence table of AUTOINCREMENT.
  EXPECT_EQ(tables(), kAllTables);
  // SQLite stores a null sql for the indexes it makes itself for PRIMARY KEY and UNIQUE, so this
  // condition leaves the explicitly created ones.
  EXPECT_EQ(texts("SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER "
                  "BY name"),
            (std::vector<std::string>{"memory_observations_owner_state", "memory_topics_live_slug",
                                      "recipes_one_active"}));
  // The rowid grows with each inserted history row, so this order is the order in which the steps
  // ran, not the order of their names.
  EXPECT_EQ(texts("SELECT name FROM norva_migrations ORDER BY rowid"), kAllSteps);
  // Ordered by cid, the position in the table: a column added by a later step stands at the end,
  // as theme_json and icon_png do.
  EXPECT_EQ(
      texts("SELECT name FROM pragma_table_info('user_assistants') ORDER BY cid"),
      (std::vector<std::string>{"id", "name", "icon", "tint", "instructions", "base_agent_key",
                                "pinned_notebook_id", "revision", "created_at", "updated_at",
                                "deleted_at", "plugin_key", "theme_json", "icon_png"}));
  // DISTINCT folds the fifteen rows into one only if every step recorded the same time.
  EXPECT_EQ(texts("SELECT DISTINCT applied_at FROM norva_migrations"),
            std::vector<std::string>{"2026-03-07T08:05:09.042Z"});

  // The second opening goes through the kit's own opener with the default environment, whose clock
  // differs from the manual one; a history row written again would show in the snapshot.
  const std::string before = snapshot();
  CatalogStore store = open_workspace_catalog(path, platform::default_env());
  EXPECT_EQ(store.migration_outcome(), CatalogMigrationOutcome::Unchanged);
  EXPECT_EQ(snapshot(), before);
  // WAL mode is stored in the database file itself, so a plain query can see what the opener set.
  EXPECT_EQ(texts("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

TEST_F(CatalogFileSchemaTest, ALocalRecipeStoreGetsTheSameSchemaBesideTheCatalog) {
  const std::filesystem::path local = catalog::local_recipe_store_path(path);
  EXPECT_EQ(local, dir.path() / "local.norvadb");
  // The operator lines are dropped here, so a store that failed to open would show only as the
  // null pointer checked next.
  std::unique_ptr<CatalogStore> store = attach_local_recipe_store(
      std::filesystem::path(path), [](std::string_view) {}, platform::default_env());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->migration_outcome(), CatalogMigrationOutcome::Migrated);
  EXPECT_EQ(store->path(), local);
  // Points the fixture at the local file, so that tables() and recorded_names() below read it
  // instead of the catalog.
  path = local.string();
  EXPECT_EQ(tables(), kAllTables);
  EXPECT_EQ(recorded_names().size(), 15u);
}

TEST_F(CatalogFileSchemaTest, ALegacyFileWithMigrationRowsIsAdoptedWithoutTheBaseStatements) {
  catalog::testing::write_legacy_file(raw(), 3);
  EXPECT_EQ(migrate(path), CatalogMigrationOutcome::LegacyAdopted);
  std::vector<std::string> now = tables();
  EXPECT_EQ(std::count(now.begin(), now.end(), "schema_migrations"), 0);
  // The base step's statements did not run: tables the legacy file lacks stay absent.
  EXPECT_EQ(std::count(now.begin(), now.end(), "taxonomies"), 0);
  EXPECT_EQ(std::count(now.begin(), now.end(), "agents"), 1);
  // All fifteen names are recorded, 001 included, although the statements of 001 were skipped; a
  // later opening therefore does not try to run them.
  EXPECT_EQ(recorded_names().size(), 15u);
  // The row that the legacy file already held must survive the adoption.
  EXPECT_EQ(texts("SELECT updated_by FROM settings"), std::vector<std::string>{"hq"});
}

TEST_F(CatalogFileSchemaTest, PluginPathsBecomeTheirFileNames) {
  // Stops one step short of 010, the step under test, so that rows can be stored in the old form
  // first.
  migrate(path, modules_through("009_feedback_events"));
  sqlite::Connection db = raw();
  // One full path, one name that is already bare, and "/", which has no file name after its last
  // slash and must stay as it is rather than become empty.
  for (const char* stored :
       {"/Users/ana/Library/Plugins/loan-kit.norvaplugin", "intake.norvaplugin", "/"}) {
    // The single bound value fills both ?1 places, key and path. The step changes only the path,
    // so the key still shows the original text beside the result.
    db.execute(
        "INSERT INTO plugins (key, name, version, sha256, path, trust, installed_at) VALUES "
        "(?1, 'n', '1', 's', ?1, 'signed', 't')",
        stored);
  }
  EXPECT_EQ(migrate(path), CatalogMigrationOutcome::Migrated);
  EXPECT_EQ(texts("SELECT key || ' -> ' || path FROM plugins ORDER BY key"),
            (std::vector<std::string>{
                "/ -> /", "/Users/ana/Library/Plugins/loan-kit.norvaplugin -> loan-kit.norvaplugin",
                "intake.norvaplugin -> intake.norvaplugin"}));
}

TEST_F(CatalogFileSchemaTest, OnlyTheStepsNotRecordedRun) {
  // Leaves out 016 alone, so 14 of the 15 steps are recorded, and the next run has exactly one to
  // do.
  EXPECT_EQ(migrate(path, modules_through("015_user_assistant_theme")),
            CatalogMigrationOutcome::Migrated);
  EXPECT_EQ(recorded_names().size(), 14u);
  EXPECT_EQ(migrate(path), CatalogMigrationOutcome::Migrated);
  EXPECT_EQ(recorded_names().size(), 15u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_table_info('user_assistants') WHERE name = "
                   "'icon_png'"),
            1);
}

// A step that fails after earlier statements of the same run succeeded.
const std::vector<sqlite::MigrationStep> kFailingSteps = {
    {"017_fault", {"CREATE TABLE fault_marker (x)", "INSERT INTO no_such_table VALUES (1)"}, {}}};

std::vector<CatalogSchemaModule> modules_with_fault() {
  // The faulty step comes as a module of its own. Its number, 017, places it after all real steps,
  // so they have already run in the same transaction when it fails; its first statement also
  // creates a table that must vanish again.
  std::vector<CatalogSchemaModule> modules = all_modules();
  modules.push_back({"fault", kFailingSteps});
  return modules;
}

TEST_F(CatalogFileSchemaTest, AFailingLaterStepLeavesANewFileEmpty) {
  try {
    migrate(path, modules_with_fault());
    FAIL() << "migrated";
  } catch (const catalog::CatalogMigrationError& e) {
    // The error has to keep its kind and its text, and the SQLite error must still be found in its
    // chain of causes.
    EXPECT_EQ(e.kind(), catalog::CatalogMigrationErrorKind::Sqlite);
    EXPECT_STREQ(e.what(), "storage error during catalog migration: no such table: no_such_table");
    ASSERT_NE(find_in_chain<sqlite::SqliteError>(e), nullptr);
  }
  // Not one table, not even 001's row.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master"), 0);
}

TEST_F(CatalogFileSchemaTest, AFailingLaterStepLeavesAPartlyMigratedFileAsItWas) {
  // Leaves 015 and 016 unrecorded, so the failing run below has real work to undo besides the
  // fault's own table.
  migrate(path, modules_through("014_memory_pattern_tally"));
  const std::string before = snapshot();

  // 015 and 016 run and succeed inside the transaction, then the fault undoes them.
  EXPECT_THROW(migrate(path, modules_with_fault()), catalog::CatalogMigrationError);
  EXPECT_EQ(snapshot(), before);

  // A column that already exists where an unrecorded step adds it fails the run the same way.
  raw().execute_batch("ALTER TABLE user_assistants ADD COLUMN theme_json TEXT");
  // Taken again because the column added by hand is now part of the file; the earlier snapshot no
  // longer describes it.
  const std::string with_column = snapshot();
  try {
    // This goes through the kit's opener rather than the bare migration, which is why the expected
    // text begins with one more layer, "migration error: ".
    open_workspace_catalog(path, platform::default_env());
    FAIL() << "opened";
  } catch (const CatalogStoreError& e) {
    EXPECT_STREQ(e.what(),
                 "migration error: storage error during catalog migration: duplicate column "
                 "name: theme_json");
  }
  // The failed step leaves no history row behind, and the column added by hand is still there.
  EXPECT_EQ(snapshot(), with_column);
}

// ---- a workspace's catalog written before the schema modules ----

// Writes the fixture's catalog file, unpacked, to `to`.
void unpack_old_catalog(const std::filesystem::path& to) {
  // NORVA_SDK_FIXTURES has to be defined by the build as a string, the folder of the test's
  // fixture files.
  const std::string from = std::string(NORVA_SDK_FIXTURES) + "/catalog-0326366.norvadb.gz";
  gzFile in = gzopen(from.c_str(), "rb");
  ASSERT_NE(in, nullptr) << from;
  std::ofstream out(to, std::ios::binary);
  char buffer[16384];
  int got = 0;
  while ((got = gzread(in, buffer, sizeof buffer)) > 0) out.write(buffer, got);
  gzclose(in);
  // gzread gives the number of unpacked bytes, 0 at the end and a negative number on an error. The
  // loop ends on both of the latter, so this check tells a complete read from a broken one.
  ASSERT_EQ(got, 0);
}

// Gives each test its own unpacked copy of the old catalog in a temporary folder, so a test may
// migrate or open it without touching the fixture.
class OldCatalogTest : public ::testing::Test {
 protected:
  OldCatalogTest() {
    // The folder must exist first, because an ofstream creates a file but not its parent folders.
    std::filesystem::create_directories(config_dir);
    unpack_old_catalog(catalog_path);
  }

  // No catalog path is set: the test depends on the kit finding catalog.norvadb in config_dir. The
  // two hooks do nothing, so operator lines are discarded and no logging is started.
  std::shared_ptr<NorvaKit> open_kit() {
    NorvaKitOptions options;
    options.config_dir = config_dir.string();
    options.notebooks_dir = (dir.path() / "notebooks").string();
    options.disable_context_store = true;
    KitOpenHooks hooks;
    hooks.operator_lines = [](std::string_view) {};
    hooks.start_logging = [] {};
    return open_norva_kit(options, hooks);
  }

  // The schema, the migration history with its times, and every row of every table, as text.
  std::string contents() {
    // Works in two passes: the first writes the schema and gathers the table names, the second
    // dumps the rows of each table. It opens its own connection, independent of a kit.
    sqlite::Connection db = sqlite::Connection::open(catalog_path.string());
    std::string out;
    std::vector<std::string> tables;
    {
      sqlite::Statement s = db.prepare(
          "SELECT name, type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_master ORDER "
          "BY name");
      while (s.step()) {
        out += s.text(1) + "\n";
        // Indexes are written to the output as well, but only tables have rows to read in the
        // second pass.
        if (s.text(1).starts_with("table ")) tables.push_back(s.text(0));
      }
    }
    for (const std::string& table : tables) {
      std::string columns;
      sqlite::Statement info = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
      info.bind_all(table);
      while (info.step())
        columns += (columns.empty() ? "quote(" : " || ',' || quote(") + info.text(0) + ")";
      sqlite::Statement rows =
          db.prepare("SELECT " + columns + " FROM " + table + " ORDER BY rowid");
      while (rows.step()) out += table + ": " + rows.text(0) + "\n";
    }
    return out;
  }

  // The declaration order matters: config_dir is initialized from dir, and catalog_path from
  // config_dir. The temporary folder is also destroyed last.
  norva::testing::TempDir dir;
  std::filesystem::path config_dir = dir.path() / "app";
  std::filesystem::path catalog_path = config_dir / "catalog.norvadb";
};

TEST_F(OldCatalogTest, OpensUnchangedAndEveryStoreReadsItsRows) {
  const std::string before = contents();
  // Makes sure that the fixture already holds the newest step; otherwise the Unchanged outcome
  // expected below could not come about.
  ASSERT_NE(before.find("norva_migrations: '016_user_assistant_icon_image'"), std::string::npos);
  {
    // The kit lives only in this block, so the test has let go of it before the contents are read
    // again at the end.
    std::shared_ptr<NorvaKit> kit = open_kit();
    CatalogStore& store = kit->catalog();
    EXPECT_EQ(store.migration_outcome(), CatalogMigrationOutcome::Unchanged);
    catalog::CatalogFile& file = store.file();

    EXPECT_EQ(store.read_catalog_setting("institutionName")->value, "Lakeside CU");
    ASSERT_EQ(store.list_active_agents().size(), 1u);
    EXPECT_EQ(store.list_active_agents()[0].system_prompt, "Be kind.");
    const std::vector<catalog::StoredFeedbackEvent> events = store.list_feedback_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, "skill.used");
    EXPECT_EQ(events[1].kind, "assistant.created");

    // Each subsystem's store is built over the same CatalogFile that the kit opened, so these
    // reads also show that one file serves all of them.
    const std::vector<chat_sessions::UserAssistantRow> assistants =
        chat_sessions::UserAssistantStore(file).list();
    ASSERT_EQ(assistants.size(), 1u);
    EXPECT_EQ(assistants[0].name, "Intake helper");
    EXPECT_EQ(assistants[0].plugin_key, "loan-kit");
    EXPECT_EQ(chat_sessions::UserAssistantStore(file).list_for_plugin("loan-kit").size(), 1u);

    const std::optional<plugins::PluginRow> plugin =
        plugins::InstalledPluginStore(file).get("loan-kit");
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->path, "loan-kit-abc123abc123.norvapl");
    EXPECT_EQ(plugin->signer_key_id, "norva-1");

    memory::MemoryStore memory(file);
    const std::optional<memory::MemoryObservation> observation =
        memory.get_observation("owner-1", "obs-1");
    ASSERT_TRUE(observation);
    EXPECT_EQ(observation->state, "folded");
    EXPECT_EQ(observation->topic_id, "topic-1");
    EXPECT_EQ(observation->keywords, (std::vector<std::string>{"deadline", "filing"}));
    EXPECT_TRUE(memory.is_suppressed("owner-1", "hmac-1"));
    EXPECT_EQ(memory.private_source_sessions("owner-1"), std::vector<std::string>{"sess-1"});
    EXPECT_EQ(memory.read_memory_pin("owner-1", "sess-1")->text, "pinned text");
    EXPECT_EQ(memory.read_memory_lease("owner-1", "consolidate")->lease_owner, "lease-1");
    const memory::OwnerIndexState index = memory.read_owner_index("owner-1");
    EXPECT_EQ(index.index_text, "index of 1");
    EXPECT_TRUE(index.compaction_pending);
    const std::vector<memory::MemoryTopic> topics = memory.list_topics("owner-1");
    ASSERT_EQ(topics.size(), 1u);
    EXPECT_EQ(topics[0].slug, "filing-deadlines");
    EXPECT_EQ(memory.list_proposals("owner-1").size(), 1u);
    EXPECT_EQ(memory.list_chip_overlay("owner-1", "general-assistant"),
              (std::vector<memory::QuickToolChip>{{"search_documents", "Search"}}));
    EXPECT_EQ(memory.read_tool_rollups("owner-1", "2024-05-01").size(), 1u);
    EXPECT_EQ(memory.read_sequence_rollups("owner-1", "2024-05-01").size(), 1u);
    EXPECT_EQ(memory.read_pattern_tally("owner-1", "2024-05-01").size(), 1u);
  }
  // Opening the kit and reading through every store must leave schema, history times and rows
  // exactly as they were.
  EXPECT_EQ(contents(), before);
}

// The schema and the order of the history: what the file's text of each table and index, and the
// order its steps ran in, look like.
std::string schema_and_history(const std::filesystem::path& path) {
  // Leaves out the applied_at times, which differ between two files migrated at different moments.
  // Since sqlite_master keeps the text of each CREATE statement, even a changed space inside a
  // table definition makes two files differ.
  sqlite::Connection db = sqlite::Connection::open(path.string());
  std::string out;
  sqlite::Statement s = db.prepare(
      "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_master ORDER BY name");
  while (s.step()) out += s.text(0) + "\n";
  sqlite::Statement steps = db.prepare("SELECT name FROM norva_migrations ORDER BY rowid");
  while (steps.step()) out += steps.text(0) + "\n";
  return out;
}

TEST_F(OldCatalogTest, ANewFileGetsTheOldFilesSchemaInTheSameOrder) {
  const std::filesystem::path fresh = dir.path() / "fresh.norvadb";
  // The returned store is a temporary that is destroyed at the end of this statement, before the
  // file is read below.
  open_workspace_catalog(fresh, platform::default_env());
  EXPECT_EQ(schema_and_history(fresh), schema_and_history(catalog_path));
}

TEST_F(OldCatalogTest, MigratesOnWithTheNextStepOfAModule) {
  const std::string before = contents();
  const std::vector<sqlite::MigrationStep> next = {
      {"017_memory_notes", {"CREATE TABLE memory_notes (owner TEXT NOT NULL, note TEXT)"}, {}}};
  std::vector<CatalogSchemaModule> modules = all_modules();
  // Adds the step as a separate module entry, leaving the existing modules alone. Only its number
  // decides that it runs after 016.
  modules.push_back({"institution memory", next});
  EXPECT_EQ(catalog::migrate_catalog_file(catalog_path, platform::default_env(), modules),
            CatalogMigrationOutcome::Migrated);
  // Everything that was there stays as it was; the one new step and its table come beside it.
  std::string kept;
  // Two lines are new and both contain "memory_notes": the table's schema line and the history row
  // of 017. The new table is empty and adds no row lines. Dropping these two must give back
  // `before` exactly, since every line of the dump ends with a newline that the loop puts back.
  std::istringstream after(contents());
  for (std::string line; std::getline(after, line);) {
    if (line.find("memory_notes") == std::string::npos) kept += line + "\n";
  }
  EXPECT_EQ(kept, before);
  sqlite::Connection db = sqlite::Connection::open(catalog_path.string());
  // The inner query takes the two newest history rows, newest first, so 017 precedes 016 in the
  // joined text and is shown to have been added last.
  EXPECT_EQ(db.query_row("SELECT group_concat(name, ' ') FROM (SELECT name FROM norva_migrations "
                         "ORDER BY rowid DESC LIMIT 2)",
                         [](const sqlite::Statement& s) { return s.text(0); }),
            "017_memory_notes 016_user_assistant_icon_image");
  // Running the same list again finds 017 recorded, so a step added this way runs once.
  EXPECT_EQ(catalog::migrate_catalog_file(catalog_path, platform::default_env(), modules),
            CatalogMigrationOutcome::Unchanged);
}

}  // namespace
}  // namespace norva::sdk
