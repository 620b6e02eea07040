/*
 * Opens real kits on a temporary workspace and checks what ends up on disk, in the kit's accessors
 * and in the operator lines it prints. The fixture's open() hands options and hooks to
 * open_norva_kit, and the lines that the hooks report are gathered in a list that the tests read
 * afterwards. Failures come in two sorts: some end the opening with an SdkError, others leave a
 * usable kit and one printed line. The host kind outlives a kit, so its test cannot assume that it
 * runs first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "norva-catalog-store/src/db.hpp"
#include "norva-notebook-index/src/db.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/user_agent.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"
#include "norva-sdk/src/store_open.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::sdk {
namespace {

namespace fs = std::filesystem;

class KitOpenTest : public ::testing::Test {
 protected:
  // Declared before the two folders, because their initialisers call tmp.path() and members are
  // initialised in declaration order.
  norva::testing::TempDir tmp;
  fs::path config_dir = tmp.path() / "app" / "settings";
  fs::path notebooks_dir = tmp.path() / "Documents" / "Norva";
  std::vector<std::string> lines;

  NorvaKitOptions options() const {
    NorvaKitOptions o;
    o.config_dir = config_dir.string();
    o.notebooks_dir = notebooks_dir.string();
    return o;
  }
  std::shared_ptr<NorvaKit> open(const NorvaKitOptions& o,
                                 std::shared_ptr<platform::Env> env = nullptr) {
    KitOpenHooks hooks;
    // The hook captures the fixture, so a kit may print only while its test runs. The text is
    // copied because a string_view does not own what it points to.
    hooks.operator_lines = [this](std::string_view line) { lines.emplace_back(line); };
    hooks.start_logging = [] {};  // the process's log subscriber is the logging tests' to install
    hooks.env = std::move(env);
    return open_norva_kit(o, hooks);
  }
  // The kit error of an opening that fails.
  SdkError open_failure(const NorvaKitOptions& o) {
    // Only an SdkError is caught. An exception of another type leaves the helper and fails the
    // test by itself.
    try {
      open(o);
    } catch (const SdkError& e) {
      return e;
    }
    // ADD_FAILURE records the failure but does not leave the function, so a placeholder error
    // still has to be returned.
    ADD_FAILURE() << "opened";
    return SdkError::plain(SdkErrorKind::VaultRequired);
  }

  // The migration rows of a database file, with their times.
  std::vector<std::string> migrations_of(const fs::path& file) {
    sqlite::Connection db = sqlite::Connection::open(file.string());
    // The time is part of each row on purpose: a migration that ran again would keep its name but
    // change its applied_at. Sorting by name makes two readings comparable element by element.
    sqlite::Statement s =
        db.prepare("SELECT name || ' ' || applied_at FROM norva_migrations ORDER BY name");
    std::vector<std::string> out;
    while (s.step()) out.push_back(s.text(0));
    return out;
  }
};

TEST_F(KitOpenTest, TheTwoFoldersAloneOpenEveryStoreAtItsDefaultFileAndReopeningChangesNothing) {
  std::shared_ptr<NorvaKit> kit = open(options());
  for (const char* name : {"notebooks.norvadb", "context.norvadb", "catalog.norvadb",
                           "state.norvadb", "local.norvadb"}) {
    EXPECT_TRUE(fs::is_regular_file(config_dir / name)) << name;
  }
  EXPECT_TRUE(fs::is_directory(config_dir / "chats"));
  EXPECT_TRUE(fs::is_directory(config_dir / "builder-runs"));
  EXPECT_TRUE(fs::is_directory(notebooks_dir));
  EXPECT_EQ(kit->notebooks_dir(), notebooks_dir);
  EXPECT_EQ(kit->chats_dir(), config_dir / "chats");
  EXPECT_EQ(kit->builder_runs_dir(), config_dir / "builder-runs");
  ASSERT_TRUE(kit->install_id().has_value());
  EXPECT_TRUE(runtime_state::is_well_formed_install_id(*kit->install_id()));
  {
    const KitStores& stores = kit->stores();
    EXPECT_TRUE(stores.notebook_index && stores.context_store && stores.catalog &&
                stores.local_recipe_store && stores.runtime_state);
    EXPECT_EQ(kit->local_recipe_store().path(), config_dir / "local.norvadb");
    EXPECT_EQ(kit->config().install_token, std::nullopt);
    EXPECT_EQ(kit->config().keychain_service, std::nullopt);
  }
  EXPECT_TRUE(lines.empty());

  // Filled in the order of the file names. The loop after the reopening uses the same order, so
  // before[i] belongs to the i-th name.
  std::vector<std::vector<std::string>> before;
  for (const char* name : {"notebooks.norvadb", "context.norvadb", "catalog.norvadb",
                           "state.norvadb", "local.norvadb"}) {
    before.push_back(migrations_of(config_dir / name));
  }
  // The id is copied out, since the kit that holds it is destroyed on the next line.
  const std::string id = *kit->install_id();
  // The first kit goes before the second opening, so that what is read afterwards comes from the
  // files and not from a kit that is still open.
  kit.reset();

  std::shared_ptr<NorvaKit> again = open(options());
  EXPECT_EQ(again->install_id(), id);
  size_t i = 0;
  for (const char* name : {"notebooks.norvadb", "context.norvadb", "catalog.norvadb",
                           "state.norvadb", "local.norvadb"}) {
    EXPECT_EQ(migrations_of(config_dir / name), before[i++]) << name;
  }
  // Two kits on one workspace are independent: each has its own connections.
  std::shared_ptr<NorvaKit> second = open(options());
  // The kit in `again` is still alive here, so this opening shares the files with open connections
  // and must still find the stored id.
  EXPECT_EQ(second->install_id(), id);
}

// Works on the options alone: the paths here need not exist, because build_kit_config is only
// asked for the resulting values.
TEST(KitConfig, OptionsReplaceDisableAndTrim) {
  NorvaKitOptions o;
  o.config_dir = "/w/settings";
  o.notebooks_dir = "/w/notebooks";
  o.catalog_path = "/elsewhere/hq.db";
  o.disable_context_store = true;
  // A path given for a disabled store is dropped: context_store_path comes out empty although it
  // was set here.
  o.context_store_path = "/ignored/context.norvadb";
  // A relative path is kept as given and is not joined to config_dir.
  o.runtime_state_path = "relative/state.norvadb";
  o.keychain_service = "Norva";
  o.norva_token = "  tok-123\n";
  const NorvaKitConfig c = build_kit_config(o);
  EXPECT_EQ(c.chats_dir, "/w/settings/chats");
  EXPECT_EQ(c.notebook_index_path, fs::path("/w/settings/notebooks.norvadb"));
  EXPECT_EQ(c.context_store_path, std::nullopt);
  EXPECT_EQ(c.catalog_path, fs::path("/elsewhere/hq.db"));
  EXPECT_EQ(c.runtime_state_path, fs::path("relative/state.norvadb"));
  EXPECT_EQ(c.keychain_service, "Norva");
  EXPECT_EQ(c.install_token, "tok-123");

  // A token of nothing but white space trims to nothing and counts as no token, not as an empty
  // one.
  o.norva_token = " \t ";
  EXPECT_EQ(build_kit_config(o).install_token, std::nullopt);
}

TEST_F(KitOpenTest, ACatalogElsewhereHasItsFolderMadeAndItsLocalRecipeStoreBesideIt) {
  NorvaKitOptions o = options();
  // The hq folder does not exist yet, so the opening has to make it. The local recipe store
  // follows the catalog's folder and not config_dir: hq/copy.db gives hq/local.norvadb.
  o.catalog_path = (tmp.path() / "hq" / "copy.db").string();
  std::shared_ptr<NorvaKit> kit = open(o);
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "hq" / "copy.db"));
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "hq" / "local.norvadb"));
  EXPECT_FALSE(fs::exists(config_dir / "catalog.norvadb"));
  EXPECT_FALSE(fs::exists(config_dir / "local.norvadb"));
}

TEST_F(KitOpenTest, EachDisabledStoreIsLeftOutSilentlyAndItsAccessorSaysSo) {
  NorvaKitOptions o = options();
  o.disable_notebook_index = true;
  o.disable_context_store = true;
  o.disable_catalog = true;
  // Names a folder that nothing else makes. Its absence after the opening shows that a disabled
  // store's path is not even prepared.
  o.catalog_path = (tmp.path() / "never" / "catalog.norvadb").string();
  o.disable_runtime_state = true;
  std::shared_ptr<NorvaKit> kit = open(o);
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(fs::exists(tmp.path() / "never"));
  for (const char* name : {"notebooks.norvadb", "context.norvadb", "catalog.norvadb",
                           "state.norvadb", "local.norvadb"}) {
    EXPECT_FALSE(fs::exists(config_dir / name)) << name;
  }
  // The install id is kept in the runtime state, so without that store the kit has none, and no
  // line is printed about it.
  EXPECT_EQ(kit->install_id(), std::nullopt);

  // Turns the outcome of an accessor into one text, the error's debug form and its message, so
  // that kind and wording are compared together. An accessor that does not throw gives "reached",
  // which matches no expectation below.
  auto failure = [](auto&& reach) -> std::string {
    try {
      reach();
    } catch (const SdkError& e) {
      return std::string(debug_sdk_error(e)) + ": " + e.what();
    }
    return "reached";
  };
  EXPECT_EQ(failure([&] { kit->notebook_index(); }),
            "NotebookIndexDisabled: notebook index is disabled");
  EXPECT_EQ(failure([&] { kit->context_store(); }),
            "ContextStoreDisabled: context store is disabled");
  EXPECT_EQ(failure([&] { kit->catalog(); }), "CatalogDisabled: catalog is disabled");
  // The local recipe store has no switch of its own here: it goes with the catalog and answers
  // with the catalog's error.
  EXPECT_EQ(failure([&] { kit->local_recipe_store(); }), "CatalogDisabled: catalog is disabled");
  EXPECT_EQ(failure([&] { kit->runtime_state(); }),
            "RuntimeStateDisabled: runtime state is disabled");
}

TEST_F(KitOpenTest, AStoreThatDoesNotOpenEndsTheOpeningWithItsKitError) {
  fs::create_directories(config_dir);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the kit tries to open it.
  std::ofstream(config_dir / "catalog.norvadb")
      << "These are notes about the catalog, written where the catalog database belongs.\n";
  SdkError error = open_failure(options());
  EXPECT_EQ(error.kind(), SdkErrorKind::Catalog);
  EXPECT_STREQ(error.what(),
               "catalog error: migration error: storage error during catalog migration: file is "
               "not a database");
  // The stores before the catalog were made; the one after it was not.
  EXPECT_TRUE(fs::exists(config_dir / "context.norvadb"));
  EXPECT_FALSE(fs::exists(config_dir / "state.norvadb"));

  fs::remove(config_dir / "catalog.norvadb");
  // The database has to go before a folder can take its name. Its -wal and -shm companions go too,
  // so that nothing of the old database is left beside the folder; fs::remove merely returns false
  // for one that does not exist.
  for (const char* file : {"notebooks.norvadb", "notebooks.norvadb-wal", "notebooks.norvadb-shm"}) {
    fs::remove(config_dir / file);
  }
  fs::create_directories(config_dir / "notebooks.norvadb");
  error = open_failure(options());
  EXPECT_EQ(error.kind(), SdkErrorKind::NotebookIndex);
  // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
  // message is left open.
  EXPECT_EQ(std::string(error.what()).rfind("notebook index error: migration error: ", 0), 0u)
      << error.what();
  EXPECT_TRUE(lines.empty());
}

TEST_F(KitOpenTest, AFolderThatCannotBeMadeIsAnIoError) {
  // Only the parent is made as a folder. The settings path itself becomes a plain file, so making
  // the settings folder fails with "Not a directory".
  fs::create_directories(config_dir.parent_path());
  std::ofstream(config_dir) << "a file where the settings folder belongs";
  SdkError error = open_failure(options());
  EXPECT_EQ(error.kind(), SdkErrorKind::Io);
  EXPECT_STREQ(error.what(), "norva-sdk I/O error: Not a directory");
}

TEST_F(KitOpenTest, ALocalRecipeStoreThatDoesNotOpenOnlyPrintsItsLine) {
  fs::create_directories(config_dir / "local.norvadb");  // a folder: no database opens there
  std::shared_ptr<NorvaKit> kit = open(options());
  // An ASSERT, because lines[0] below must not be read from an empty list.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[norva-sdk] local recipe store unavailable (" +
                          (config_dir / "local.norvadb").string() +
                          "): migration error: storage error during catalog migration: unable "
                          "to open database file\n");
  EXPECT_FALSE(kit->stores().local_recipe_store);
  EXPECT_TRUE(kit->stores().catalog);
}

TEST_F(KitOpenTest, AnInstallIdThatCannotBeStoredOnlyPrintsItsLine) {
  fs::create_directories(config_dir);
  {
    // Opening the store first creates the runtime_state table, which the trigger needs. The block
    // then closes the store, so the kit opens the prepared file afresh.
    runtime_state::RuntimeStateStore store = runtime_state::open_runtime_state_store(
        config_dir / "state.norvadb", platform::default_env());
    // The trigger aborts every insert into runtime_state with its own message. The file still
    // opens as a store, so storing a new id is the step that fails, and the message shows up in
    // the printed line.
    sqlite::Connection::open((config_dir / "state.norvadb").string())
        .execute_batch(
            "CREATE TRIGGER no_ids BEFORE INSERT ON runtime_state BEGIN SELECT RAISE(ABORT, "
            "'the id is kept elsewhere'); END");
  }
  std::shared_ptr<NorvaKit> kit = open(options());
  EXPECT_EQ(kit->install_id(), std::nullopt);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "[norva-sdk] install ID unavailable: storage error: the id is kept "
            "elsewhere\n");
}

// The Env handed to the opening is the kit's: the install id is drawn from its random source
// and stamped with its clock, and a failing source leaves the kit without an id.
TEST_F(KitOpenTest, TheKitDrawsAndStampsWithTheEnvItWasOpenedWith) {
  using namespace std::chrono;
  // The start is 3 h, 4 min, 5 s and 678 ms after midnight on 2 January 2026, which gives the
  // stamp 2026-01-02T03:04:05.678Z expected below.
  const auto start = sys_days(2026y / January / 2) + 3h + 4min + 5s + 678ms;
  auto env = std::make_shared<platform::ManualEnv>(start, 7);
  std::shared_ptr<NorvaKit> kit = open(options(), env);
  EXPECT_EQ(&kit->env(), env.get());
  ASSERT_TRUE(kit->install_id().has_value());
  const std::optional<runtime_state::RuntimeStateRow> row =
      kit->runtime_state().select_runtime_state_value("installId");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->updated_at, "2026-01-02T03:04:05.678Z");

  // The same seed in another workspace draws the same id.
  NorvaKitOptions elsewhere = options();
  elsewhere.config_dir = (tmp.path() / "elsewhere").string();
  // A new ManualEnv is needed for the comparison: the first one has already been drawn from, while
  // this one starts again from seed 7.
  EXPECT_EQ(open(elsewhere, std::make_shared<platform::ManualEnv>(start, 7))->install_id(),
            kit->install_id());

  NorvaKitOptions failing = options();
  failing.config_dir = (tmp.path() / "failing").string();
  auto broken = std::make_shared<platform::ManualEnv>(start, 7);
  broken->fail_random();
  EXPECT_EQ(open(failing, broken)->install_id(), std::nullopt);
  // One line in all: the two openings with a working source printed nothing, and only the failing
  // one adds to the list.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "[norva-sdk] install ID unavailable: operating system random source failed: injected "
            "failure\n");
}

TEST_F(KitOpenTest, TheFirstOpeningFixesTheHostKindOfTheUserAgent) {
  NorvaKitOptions o = options();
  o.host_kind = "Electron";  // letter case counts: unknown, so the kit says node
  open(o);
  ASSERT_TRUE(recorded_host_kind().has_value());
  // Copied into a string, so that the comparison after the second opening is made against the text
  // as it was now.
  const std::string first(user_agent());
  // The expected text is built from the recorded kind and not from "node", because another opening
  // in this process may have fixed the kind earlier.
  EXPECT_EQ(first, "norva-agent/0.2.0 (" + std::string(host_kind_text(*recorded_host_kind())) +
                       "; " + std::string(platform::platform_text()) + ")");
  o.host_kind = "cli";
  open(o);
  EXPECT_EQ(user_agent(), first);
  // Setting the kind directly is refused as well, once a kind is recorded.
  EXPECT_FALSE(set_host_kind(HostKind::Systray));
}

TEST(HostKind, IsOneOfTenExactTexts) {
  for (const char* text : {"electron", "cli", "ios", "nuget", "node", "android", "composer",
                           "web-server", "menubar", "systray"}) {
    ASSERT_TRUE(parse_host_kind(text).has_value()) << text;
    EXPECT_EQ(host_kind_text(*parse_host_kind(text)), text);
  }
  // Near misses: wrong letter case, an underscore for the hyphen, nothing at all and a trailing
  // space. Parsing neither folds case nor trims.
  for (const char* text : {"Electron", "web_server", "", "node "}) {
    EXPECT_EQ(parse_host_kind(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace norva::sdk

namespace norva::sdk {
namespace {

// Each store serialises its own connection: many threads write one store at once, and a store
// whose file is held by another process stalls only its own calls.
TEST_F(KitOpenTest, StoresServeConcurrentCallsAndABusyStoreStallsOnlyItself) {
  std::shared_ptr<NorvaKit> kit = open(options());
  std::vector<std::thread> writers;
  // 8 threads insert 25 folders each, under names such as "f3-17" that no other insert uses, so
  // 200 rows must be there after the joins. A lost write would lower the count.
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run.
    writers.emplace_back([&kit, t] {
      for (int i = 0; i < 25; ++i) {
        kit->notebook_index().insert_folder("f" + std::to_string(t) + "-" + std::to_string(i),
                                            std::nullopt);
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(kit->notebook_index().select_folders().size(), 200u);

  // Another connection holds the runtime-state file's write lock.
  sqlite::Connection holder = sqlite::Connection::open((config_dir / "state.norvadb").string());
  // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write, so the file
  // is held before the blocked thread starts.
  holder.execute_batch("BEGIN IMMEDIATE");
  std::atomic<bool> state_done{false};
  std::thread blocked([&] {
    kit->runtime_state().upsert_runtime_state_value("k", "v", "2026-01-01T00:00:00.000Z");
    // Set only after the upsert has returned, so the flag stays false as long as that call waits.
    state_done = true;
  });
  // The notebook index answers while the runtime-state call waits for the file.
  kit->notebook_index().insert_folder("while-busy", std::nullopt);
  EXPECT_EQ(kit->notebook_index().select_folders().size(), 201u);
  EXPECT_FALSE(state_done.load());
  // Releases the write lock. This has to come before the join, since the waiting upsert can store
  // its value only once the file is free.
  holder.execute_batch("ROLLBACK");
  blocked.join();
  EXPECT_TRUE(state_done.load());
  EXPECT_EQ(kit->runtime_state().get_runtime_state_value("k"), "v");
}

}  // namespace
}  // namespace norva::sdk
