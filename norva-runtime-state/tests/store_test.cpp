/*
 * Exercises the runtime-state store as a whole: creating and upgrading its file, the errors it
 * reports, its key-value rows and the install id kept among them. Most tests drive the fixture's
 * store and use a raw connection or query on the same file to prepare a state or inspect the
 * result. Failures are provoked for real, by a file of plain words, a held write lock, a trigger
 * or a failing random source, and then checked by error kind and exact text. The last test forks
 * processes that compete to create the install id.
 */
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <set>

#include "norva-platform/src/env.hpp"
#include "norva-runtime-state/tests/store_fixture.hpp"
#include "norva-sqlite/src/migrations.hpp"

namespace norva::runtime_state {
namespace {

using testing::StoreTest;

// In the order the steps apply, which is also their name order, so it can be compared with a query
// sorted by name. The upgrade test takes the first three by index.
const std::vector<std::string> kAllSteps = {
    "001_initial_state_schema", "002_work_items",       "003_jobs",
    "004_work_item_attempts",   "005_work_item_result", "006_work_item_events"};

TEST_F(StoreTest, ANewFileGetsFourTablesAndSixStepsAndReopeningChangesNothing) {
  EXPECT_TRUE(open().migrated_on_open());
  EXPECT_EQ(texts("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                  "'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"jobs", "norva_migrations", "runtime_state",
                                      "work_item_events", "work_items"}));
  EXPECT_EQ(texts("SELECT name FROM norva_migrations ORDER BY name"), kAllSteps);
  EXPECT_EQ(texts("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                  "'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"work_item_events_at", "work_item_events_item",
                                      "work_items_dedup", "work_items_status"}));
  EXPECT_EQ(texts("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // Name and time are joined, so a step recorded again with a new time would differ even though
  // its name is the same.
  const auto before = texts("SELECT name || applied_at FROM norva_migrations ORDER BY name");

  EXPECT_FALSE(open().migrated_on_open());
  store.reset();
  EXPECT_FALSE(migrate_runtime_state_db(path, platform::default_env()));
  EXPECT_EQ(texts("SELECT name || applied_at FROM norva_migrations ORDER BY name"), before);
}

// Builds by hand the schema as it stood after the first three steps, with one queued item, and
// records those steps as applied. The opening then has to add the later columns to a table that
// already holds a row, which must read back with attempts 0 and the other new fields unset.
TEST_F(StoreTest, AFileMigratedUpToJobsGainsTheLaterColumnsAndTheEventsTable) {
  {
    // The inner scope ends this connection before the store opens the file.
    sqlite::Connection db = raw();
    db.execute_batch(
        "CREATE TABLE runtime_state (key TEXT NOT NULL PRIMARY KEY, value TEXT, updated_at TEXT "
        "NOT NULL);"
        "CREATE TABLE work_items (id TEXT NOT NULL PRIMARY KEY, source TEXT NOT NULL, "
        "external_ref TEXT, dedup_key TEXT NOT NULL, kind TEXT NOT NULL, payload_json TEXT NOT "
        "NULL, queue_name TEXT, product_key TEXT, recipe_key TEXT, status TEXT NOT NULL, "
        "notebook_id TEXT, run_id TEXT, lease_expires_at TEXT, error TEXT, first_seen_at TEXT NOT "
        "NULL, updated_at TEXT NOT NULL);"
        "CREATE UNIQUE INDEX work_items_dedup ON work_items (dedup_key);"
        "CREATE TABLE jobs (id TEXT NOT NULL PRIMARY KEY, name TEXT NOT NULL, kind TEXT NOT NULL, "
        "config_json TEXT NOT NULL, interval_minutes INTEGER NOT NULL, anchor_time TEXT, "
        "active_hours TEXT, enabled INTEGER NOT NULL, last_run_at TEXT, last_status TEXT, "
        "last_detail TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
        "INSERT INTO work_items (id, source, dedup_key, kind, payload_json, status, "
        "first_seen_at, updated_at) VALUES ('w1', 'inbox', 'k1', 'notice', '{}', 'queued', 't', "
        "'t');");
    db.execute(sqlite::kCreateMigrationsTable);
    for (int i = 0; i < 3; ++i)
      sqlite::record_migration(db, kAllSteps[static_cast<size_t>(i)], platform::default_env());
  }
  EXPECT_TRUE(open().migrated_on_open());
  EXPECT_EQ(texts("SELECT name FROM norva_migrations ORDER BY name"), kAllSteps);
  std::optional<WorkItem> item = store->read_work_item_by_id("w1");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->attempts, 0);
  EXPECT_EQ(item->next_attempt_at, std::nullopt);
  EXPECT_EQ(item->result_json, std::nullopt);
  EXPECT_EQ(item->started_at, std::nullopt);
  // The first id being 1 shows that the events table now exists and was empty.
  EXPECT_EQ(store->insert_work_item_event("w1", 0, "t", "queued", std::nullopt), 1);
}

TEST_F(StoreTest, AFileThatIsNotADatabaseFailsWithTheChainedMigrationText) {
  std::ofstream(path) << "not a database at all, only words that fill the first page a bit";
  try {
    open();
    FAIL() << "expected the open to fail";
  } catch (const RuntimeStateError& e) {
    EXPECT_EQ(e.kind(), RuntimeStateErrorKind::Migration);
    // The text is the three chained errors joined: the store's, the migration's and SQLite's own.
    EXPECT_STREQ(e.what(),
                 "migration error: storage error during migration: file is not a database");
    ASSERT_NE(norva::find_in_chain<sqlite::MigrationError>(e), nullptr);
    EXPECT_EQ(norva::find_in_chain<sqlite::SqliteError>(e)->extended_code(), SQLITE_NOTADB);
  }
}

TEST_F(StoreTest, AWriteLockHeldByAnotherConnectionGivesTheBusyStorageError) {
  open();
  sqlite::Connection holder = raw();
  // Takes the write lock at once, without writing anything, so the store's next write has to wait.
  holder.execute_batch("BEGIN IMMEDIATE");
  try {
    store->upsert_runtime_state_value("k", "v", "t");  // waits the 5000 ms busy timeout
    FAIL() << "expected a busy error";
  } catch (const RuntimeStateError& e) {
    EXPECT_EQ(e.kind(), RuntimeStateErrorKind::Sqlite);
    EXPECT_STREQ(e.what(), "storage error: database is locked");
    EXPECT_TRUE(sqlite::is_busy_or_locked(e));
  }
  holder.execute_batch("ROLLBACK");
  // The same store is used again after the failure, showing that a busy error leaves its
  // connection usable.
  store->upsert_runtime_state_value("k", "v", "t");
  EXPECT_EQ(store->get_runtime_state_value("k"), "v");
}

TEST_F(StoreTest, KeyValueRowsTellAMissingKeyFromANullValue) {
  open();
  store->upsert_runtime_state_value("nothing", std::nullopt, "t1");
  store->upsert_runtime_state_value("b", "1", "t1");
  store->upsert_runtime_state_value("b", "2", "t2");
  // This call gives none both for a stored null and for a missing key. Only
  // select_runtime_state_value tells them apart: a row without a value for the first, no row for
  // the second.
  EXPECT_EQ(store->get_runtime_state_value("nothing"), std::nullopt);
  EXPECT_EQ(store->get_runtime_state_value("absent"), std::nullopt);
  EXPECT_EQ(store->select_runtime_state_value("nothing"),
            (RuntimeStateRow{"nothing", std::nullopt, "t1"}));
  EXPECT_EQ(store->select_runtime_state_value("absent"), std::nullopt);
  // Rows come back by key, not in the order written: "nothing" was stored first but is listed
  // after "b".
  EXPECT_EQ(store->select_runtime_state_rows(),
            (std::vector<RuntimeStateRow>{{"b", "2", "t2"}, {"nothing", std::nullopt, "t1"}}));
}

TEST_F(StoreTest, SettingSeveralValuesWritesAllOrNone) {
  open();
  std::vector<RuntimeStateEntry> none;
  // An empty list is accepted and writes nothing.
  store->set_runtime_state_values(none, "t0");
  EXPECT_TRUE(store->select_runtime_state_rows().empty());

  std::vector<RuntimeStateEntry> entries = {{"a", "1"}, {"b", std::nullopt}};
  store->set_runtime_state_values(entries, "t1");
  EXPECT_EQ(store->select_runtime_state_rows(),
            (std::vector<RuntimeStateRow>{{"a", "1", "t1"}, {"b", std::nullopt, "t1"}}));

  // A fault injected into the second write rolls the first back.
  raw().execute_batch(
      "CREATE TRIGGER refuse BEFORE INSERT ON runtime_state WHEN NEW.key = 'bad' BEGIN SELECT "
      "RAISE(ABORT, 'refused by test'); END");
  // The order matters: "a" must be written before "bad" fails, or there would be nothing to roll
  // back. ABORT undoes just the statement that raised it, so restoring "a" depends on a
  // transaction around both writes.
  std::vector<RuntimeStateEntry> failing = {{"a", "changed"}, {"bad", "x"}};
  try {
    store->set_runtime_state_values(failing, "t2");
    FAIL() << "expected the injected fault";
  } catch (const RuntimeStateError& e) {
    EXPECT_STREQ(e.what(), "storage error: refused by test");
  }
  EXPECT_EQ(store->get_runtime_state_value("a"), "1");
}

// Ten bytes are 80 bits, read as sixteen groups of five, with the values 0 to 25 written as a to z
// and 26 to 31 as 2 to 7. A group of five ones is 31, hence "7". "fo" starts 01100 11001, which is
// 12 and 25, hence "mz".
TEST(InstallIdEncoding, EncodesEightyBitsAsSixteenLowerCaseBase32Characters) {
  const std::array<uint8_t, 10> zeros{};
  const std::array<uint8_t, 10> ones{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const std::array<uint8_t, 10> text{'f', 'o', 'o', 'b', 'a', 'r', 'f', 'o', 'o', 'b'};
  EXPECT_EQ(encode_install_id(zeros), "aaaaaaaaaaaaaaaa");
  EXPECT_EQ(encode_install_id(ones), "7777777777777777");
  EXPECT_EQ(encode_install_id(text), "mzxw6ytbojtg633c");  // RFC 4648's "foobarfoob"

  // Covers upper case, one character too few and one too many, the digits 0, 1, 8 and 9, which the
  // alphabet lacks, and a hyphen.
  for (const char* bad : {"ABCDEFGHIJKLMNOP", "abcdefghijklmno", "abcdefghijklmnopq",
                          "abcdefghijklmn01", "abcdefghijklmn89", "abcdefghijklmn-2", ""}) {
    EXPECT_FALSE(is_well_formed_install_id(bad)) << bad;
  }
  EXPECT_TRUE(is_well_formed_install_id("abcdefghijklmn27"));
}

TEST_F(StoreTest, AWellFormedInstallIdIsKeptAndAMalformedOneReplaced) {
  open();
  std::string first = store->read_or_create_install_id("t1");
  EXPECT_TRUE(is_well_formed_install_id(first));
  EXPECT_EQ(store->read_or_create_install_id("t2"), first);
  // Still the first call's time, so the second call returned the id without rewriting the row.
  EXPECT_EQ(store->select_runtime_state_value("installId")->updated_at, "t1");

  for (const char* malformed : {"ABCDEFGHIJKLMNOP", "abcdefghijklmno"}) {
    store->upsert_runtime_state_value("installId", malformed, "t3");
    std::string replaced = store->read_or_create_install_id("t4");
    EXPECT_TRUE(is_well_formed_install_id(replaced));
    EXPECT_EQ(store->get_runtime_state_value("installId"), replaced);
  }
  // A row with a null value counts as having no usable id, and a new one is made.
  store->upsert_runtime_state_value("installId", std::nullopt, "t5");
  EXPECT_TRUE(is_well_formed_install_id(store->read_or_create_install_id("t6")));
}

TEST_F(StoreTest, AFailingRandomSourceStoresNothing) {
  platform::ManualEnv env;
  // Opening still succeeds with this source; the failure appears when an id has to be created.
  env.fail_random();
  RuntimeStateStore failing = RuntimeStateStore::open(path, env);
  try {
    failing.read_or_create_install_id("t");
    FAIL() << "expected the random source to fail";
  } catch (const RuntimeStateError& e) {
    EXPECT_EQ(e.kind(), RuntimeStateErrorKind::RandomSource);
    EXPECT_STREQ(e.what(), "operating system random source failed: injected failure");
  }
  // No row at all, rather than a row with a null value.
  EXPECT_EQ(failing.select_runtime_state_value("installId"), std::nullopt);
}

// Each child opens its own store on the file and asks for the install id once the parent
// releases them all together; every process must answer the one id that ends up stored.
TEST_F(StoreTest, ProcessesRacingToCreateTheInstallIdEndWithOneId) {
  RuntimeStateStore::open(
      path, platform::default_env());  // the file exists before the race, as after a kit's opening
  constexpr int kProcesses = 6;
  // A starting gate: nothing is ever written to this pipe. A child's read returns once all copies
  // of the write end are closed.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < kProcesses; ++i) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Without this the child's own copy of the write end would keep the gate shut, and its read
      // would never return.
      close(go[1]);
      close(out[0]);
      char byte;
      (void)!read(go[0], &byte, 1);  // returns at end of file: the parent closed its end
      int code = 0;
      try {
        RuntimeStateStore child = RuntimeStateStore::open(path, platform::default_env());
        std::string id = child.read_or_create_install_id("2025-01-01T00:00:00.000Z");
        // Exit codes tell the failures apart: 2 for an exception, 3 for an incomplete write. The
        // sixteen characters fit in the pipe, so the child can exit before the parent reads them.
        code = write(out[1], id.data(), id.size()) == static_cast<ssize_t>(id.size()) ? 0 : 3;
      } catch (...) {
        code = 2;
      }
      // Leaves at once, so the child does not go on into the rest of the test or run the
      // destructors of the fixture it copied.
      _exit(code);
    }
    // Closed before the next fork, so later children do not inherit it and reading this pipe ends
    // when its own child exits.
    close(out[1]);
    children.emplace_back(pid, out[0]);
  }
  close(go[0]);
  close(go[1]);  // releases every child at once

  std::set<std::string> answers;
  for (auto [pid, fd] : children) {
    std::string id;
    char buffer[64];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
      id.append(buffer, static_cast<size_t>(n));
    close(fd);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    answers.insert(id);
  }
  // Equal ids collapse into one entry. If one process answered differently, or failed before
  // answering while the others succeeded, there would be two.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(is_well_formed_install_id(*answers.begin()));
  EXPECT_EQ(open().get_runtime_state_value("installId"), *answers.begin());
}

}  // namespace
}  // namespace norva::runtime_state
