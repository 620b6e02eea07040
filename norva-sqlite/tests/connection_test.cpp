/*
 * Runs the connection, its statements, blobs and file URIs against real SQLite files in temporary
 * folders. Most tests use a fixture with one open database, and some open a second connection to
 * the same file to create a lock conflict or a read-only view. Failures are caught as values, so a
 * test can compare the extended code, the primary code and the text of one error.
 */
#include "norva-sqlite/src/connection.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "norva-sqlite/src/transaction.hpp"
#include "norva-sqlite/src/uri.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::sqlite {
namespace {

// Members are initialised in the order of their declaration: path needs dir, and db needs path.
// They are destroyed in reverse, so the connection closes before dir goes.
class ConnectionTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::string path = dir.file("test.db");
  Connection db = Connection::open(path);

  int64_t count(std::string_view table) {
    Statement s = db.prepare("SELECT COUNT(*) FROM " + std::string(table));
    s.step();
    return s.int64(0);
  }
};

// Returns a copy of the SqliteError that f throws. When f throws none, the test is marked as
// failed and an error with code 0 comes back, so the caller's own comparisons can still run.
template <class F>
SqliteError catch_sqlite(F&& f) {
  try {
    f();
  } catch (const SqliteError& e) {
    return e;
  }
  ADD_FAILURE() << "no SqliteError thrown";
  return SqliteError(0, "");
}

TEST_F(ConnectionTest, BindsEachValueKindAndReadsItBackWithItsStorageClass) {
  db.execute_batch("CREATE TABLE v (t, b, i, f, r, n)");
  // The length is given because a plain C string would end at the NUL byte and lose the "b".
  std::string text_with_nul("a\0b", 3);
  std::vector<uint8_t> empty_blob;
  std::optional<std::string> none;
  // The columns have no declared type, so SQLite converts nothing and typeof() shows how each
  // value was bound: the empty vector must arrive as a blob and not as NULL, and true as the
  // integer 1.
  db.execute("INSERT INTO v VALUES (?1, ?2, ?3, ?4, ?5, ?6)", text_with_nul, empty_blob,
             int64_t{-7}, true, 1.5, none);

  Statement s = db.prepare(
      "SELECT t, b, i, f, r, n, typeof(t), typeof(b), typeof(i), typeof(f), typeof(r), typeof(n) "
      "FROM v");
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.text("t"), text_with_nul);
  EXPECT_TRUE(s.blob("b").empty());
  EXPECT_EQ(s.int64("i"), -7);
  EXPECT_EQ(s.int64("f"), 1);
  EXPECT_DOUBLE_EQ(s.real("r"), 1.5);
  EXPECT_EQ(s.optional_text("n"), std::nullopt);
  std::vector<std::string> types;
  // Columns 6 to 11 are the six typeof() results.
  for (int i = 6; i < 12; ++i) types.push_back(s.text(i));
  EXPECT_EQ(types,
            (std::vector<std::string>{"text", "blob", "integer", "integer", "real", "null"}));
  EXPECT_FALSE(s.step());
}

TEST_F(ConnectionTest, UntypedValuesKeepTheirStorageClassThroughACopy) {
  db.execute_batch(
      "CREATE TABLE a (v); CREATE TABLE b (v);"
      "INSERT INTO a VALUES (NULL), (-3), (0.25), ('t'), (x'00ff'), (x'')");
  Statement read = db.prepare("SELECT v FROM a ORDER BY rowid");
  while (read.step()) {
    const SqlValue value = read.value(0);
    // The span makes a list of one value out of a single variable, matching the one parameter.
    db.prepare("INSERT INTO b VALUES (?1)").bind_values(std::span(&value, 1)).execute();
  }
  Statement s = db.prepare("SELECT typeof(v), quote(v) FROM b ORDER BY rowid");
  std::vector<std::string> rows;
  while (s.step()) rows.push_back(s.text(0) + " " + s.text(1));
  // quote() tells apart what typeof() alone would not, such as x'00ff' and x'', which are both
  // blobs.
  EXPECT_EQ(rows, (std::vector<std::string>{"null NULL", "integer -3", "real 0.25", "text 't'",
                                            "blob X'00FF'", "blob X''"}));
  // Two values for one parameter must be refused, not cut down to the first.
  const SqlValue two[] = {int64_t{1}, std::string("x")};
  EXPECT_EQ(catch_sqlite([&] {
              db.prepare("INSERT INTO b VALUES (?1)").bind_values(two);
            }).primary_code(),
            SQLITE_RANGE);
}

TEST_F(ConnectionTest, RefusesMisuseBeforeAnythingRuns) {
  db.execute_batch("CREATE TABLE t (x)");
  struct Case {
    const char* name;
    std::function<void()> call;
    int code;
    std::string message;
  };
  std::vector<Case> cases = {
      {"too few values", [&] { db.execute("INSERT INTO t VALUES (?1)"); }, SQLITE_RANGE,
       "Wrong number of parameters passed to query. Got 0, needed 1"},
      {"too many values", [&] { db.execute("INSERT INTO t VALUES (?1)", 1, 2); }, SQLITE_RANGE,
       "Wrong number of parameters passed to query. Got 2, needed 1"},
      {"second statement", [&] { db.prepare("INSERT INTO t VALUES (1); DROP TABLE t"); },
       SQLITE_MISUSE, "Multiple statements provided"},
      {"rows from execute", [&] { db.execute("SELECT 1"); }, SQLITE_MISUSE,
       "execute returned rows; the statement must not return rows"},
      {"no statement", [&] { db.prepare("  -- nothing\n"); }, SQLITE_MISUSE,
       "SQL text holds no statement"},
  };
  for (const Case& c : cases) {
    SqliteError e = catch_sqlite(c.call);
    EXPECT_EQ(e.extended_code(), c.code) << c.name;
    EXPECT_EQ(std::string(e.what()), c.message) << c.name;
  }
  // None of the refused calls may have left a row, not even the one whose first statement was a
  // valid INSERT.
  EXPECT_EQ(count("t"), 0);
  // Whitespace, comments and empty statements after the one statement are fine.
  db.prepare("INSERT INTO t VALUES (1); -- done\n /* end */ ;").execute();
  EXPECT_EQ(count("t"), 1);
}

TEST_F(ConnectionTest, FailuresCarryTheExtendedCodeAndSqlitesMessage) {
  db.execute_batch("CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER)");
  // INTEGER affinity converts only text that looks like a number, so this value stays text and
  // serves the type mismatch below.
  db.execute("INSERT INTO t VALUES (?1, ?2)", "a", "not a number");

  SqliteError dup = catch_sqlite([&] { db.execute("INSERT INTO t VALUES (?1, 1)", "a"); });
  // The extended code holds the primary one in its low byte: 1555 is 6 * 256 + 19, and 19 is
  // SQLITE_CONSTRAINT.
  EXPECT_EQ(dup.extended_code(), SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(dup.primary_code(), SQLITE_CONSTRAINT);
  EXPECT_STREQ(dup.what(), "UNIQUE constraint failed: t.id");

  SqliteError syntax = catch_sqlite([&] { db.prepare("SELEC 1"); });
  EXPECT_EQ(syntax.primary_code(), SQLITE_ERROR);
  EXPECT_STREQ(syntax.what(), "near \"SELEC\": syntax error");

  Statement s = db.prepare("SELECT id, n FROM t");
  ASSERT_TRUE(s.step());
  // The column index in the message counts from 0, so n, the second column, is index 1.
  SqliteError mismatch = catch_sqlite([&] { s.int64("n"); });
  EXPECT_EQ(mismatch.extended_code(), SQLITE_MISMATCH);
  EXPECT_STREQ(mismatch.what(), "invalid column type Text at index 1, name n");
  EXPECT_EQ(catch_sqlite([&] { s.text("missing"); }).extended_code(), SQLITE_RANGE);
}

TEST_F(ConnectionTest, ReadOnlyConnectionRefusesWrites) {
  db.execute_batch("CREATE TABLE t (x)");
  Connection reader = Connection::open(path, {.mode = OpenMode::ReadOnly});
  SqliteError e = catch_sqlite([&] { reader.execute("INSERT INTO t VALUES (1)"); });
  EXPECT_EQ(e.primary_code(), SQLITE_READONLY);
}

TEST(Connection, AFileThatIsNotADatabaseFailsAtTheFirstStatement) {
  testing::TempDir dir;
  // The stream is a temporary, so the text is flushed and the file closed before the connection
  // opens it.
  std::ofstream(dir.file("junk.db"))
      << "this is not a database, just some text that is long enough";
  // Opening succeeds because SQLite reads the file header only when a statement first needs it.
  Connection db = Connection::open(dir.file("junk.db"));
  SqliteError e = catch_sqlite([&] { db.execute_batch("SELECT * FROM sqlite_master"); });
  EXPECT_EQ(e.extended_code(), SQLITE_NOTADB);
  EXPECT_STREQ(e.what(), "file is not a database");
}

TEST(Connection, AMissingFolderCannotBeOpened) {
  testing::TempDir dir;
  SqliteError e = catch_sqlite([&] { Connection::open(dir.file("no/such/folder.db")); });
  // SQLite creates a missing file but not a missing folder.
  EXPECT_EQ(e.primary_code(), SQLITE_CANTOPEN);
}

TEST_F(ConnectionTest, AWriteLockHeldElsewhereGivesABusyErrorFoundThroughTheChain) {
  db.execute_batch("CREATE TABLE t (x)");
  Connection holder = Connection::open(path);
  holder.execute_batch("BEGIN IMMEDIATE");
  // The lock is not released while db waits, so the whole timeout passes; 20 ms keeps the test
  // short.
  db.set_busy_timeout(20);

  // An error of another domain, so the busy error can be found only by following the cause and not
  // by the type of the outer error.
  class Wrapper : public norva::Error {
   public:
    using Error::Error;
    std::string_view domain() const noexcept override { return "test"; }
    int kind_code() const noexcept override { return 0; }
  };
  try {
    try {
      db.execute("INSERT INTO t VALUES (1)");
      FAIL() << "expected a busy error";
    } catch (const SqliteError&) {
      throw Wrapper("outer", std::current_exception());
    }
  } catch (const Wrapper& e) {
    EXPECT_TRUE(is_busy_or_locked(e));
    EXPECT_EQ(norva::find_in_chain<SqliteError>(e)->primary_code(), SQLITE_BUSY);
  }
  holder.execute_batch("ROLLBACK");
  // The same insert now succeeds, so the failure came from the lock and left db usable.
  db.execute("INSERT INTO t VALUES (1)");
}

TEST_F(ConnectionTest, CachedStatementsStayIndependentWhenTheSameTextIsInUseTwice) {
  db.execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2)");
  const std::string sql = "SELECT x FROM t WHERE x >= ?1 ORDER BY x";
  std::vector<std::pair<int64_t, int64_t>> pairs;
  for (int round = 0; round < 2; ++round) {  // the second round runs on cached statements
    pairs.clear();
    Statement outer = db.prepare_cached(sql);
    // The outer statement is still being stepped when the same text is asked for again. From 1 the
    // inner query gives 1 and 2, from 2 it gives 2, which makes the three pairs below. One shared
    // statement would be rebound in the middle of the outer loop.
    outer.bind_all(1);
    while (outer.step()) {
      Statement inner = db.prepare_cached(sql);
      inner.bind_all(outer.int64(0));
      while (inner.step()) pairs.emplace_back(outer.int64(0), inner.int64(0));
    }
    EXPECT_EQ(pairs, (std::vector<std::pair<int64_t, int64_t>>{{1, 1}, {1, 2}, {2, 2}}));
  }
  // More distinct texts than the cache holds: evicted statements are finalized, none misread.
  for (int i = 0; i < 100; ++i) {
    // Each number makes a different text, and the result i + 1 shows that the statement belongs to
    // this text and not to an earlier one.
    Statement s = db.prepare_cached("SELECT " + std::to_string(i) + " + ?1");
    s.bind_all(1);
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.int64(0), i + 1);
  }
  // A statement returned to the cache has lost its bindings.
  EXPECT_EQ(catch_sqlite([&] { db.prepare_cached(sql).bind_all(); }).extended_code(), SQLITE_RANGE);
}

TEST_F(ConnectionTest, BlobsAreWrittenAndReadWholeAndALargeReadKeepsTheCacheSize) {
  // A negative cache_size counts KiB, so this is 64 MiB. It is an unusual value, so a read that
  // changes the setting and does not restore it is noticed.
  db.execute_batch("CREATE TABLE b (v); PRAGMA cache_size = -65536");
  const auto cache_size = [&] {
    return db.query_row("PRAGMA cache_size", [](const Statement& s) { return s.int64(0); });
  };
  // Small and large values, the large one on a chain of far more pages than a small cache.
  for (const size_t size : {size_t{1}, size_t{5000}, size_t{3 * 1024 * 1024 + 5}}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> value(size);
    // i * 7 alone repeats every 256 bytes, which would make all 4096-byte blocks equal. Adding i /
    // 4096 shifts each block: byte 0 is 0 and byte 4096 is 1, so swapped neighbouring blocks are
    // found.
    for (size_t i = 0; i < size; ++i) value[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    // Incremental blob writing cannot change a value's length, so the row is first made with zeros
    // of the full size.
    db.execute("INSERT INTO b (v) VALUES (zeroblob(?1))", static_cast<int64_t>(size));
    const int64_t rowid = db.last_insert_rowid();
    db.write_blob("b", "v", rowid, value);
    EXPECT_EQ(db.read_blob("b", "v", rowid), value);
    EXPECT_EQ(cache_size(), -65536);
    {
      // The same read must also work, and keep the cache size, while a transaction is open.
      ReadTransaction transaction(db);
      EXPECT_EQ(db.read_blob("b", "v", rowid), value);
      transaction.commit();
    }
    EXPECT_EQ(cache_size(), -65536);
  }
  // The loop inserted three rows, so rowid 99 does not exist.
  EXPECT_EQ(catch_sqlite([&] { db.read_blob("b", "v", 99); }).primary_code(), SQLITE_ERROR);
}

}  // namespace
}  // namespace norva::sqlite

namespace norva::sqlite {
namespace {

// An immutable URI names exactly its file, whatever the name holds, and leaves no side file
// beside a WAL database it reads.
TEST(ImmutableFileUri, OpensExactlyTheNamedFileAndMakesNoSideFile) {
  testing::TempDir dir;
  for (const std::string name :
       {"plain.db", "a b#c?d%20e.db", "caf\xc3\xa9 \xff.db", "x?immutable=0"}) {
    const std::string path = dir.file(name);
    {
      Connection db = Connection::open(path);
      db.execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE t (v); INSERT INTO t VALUES (1)");
    }
    // Closing the last connection to a WAL database removes its -wal file, so one found after the
    // read would come from the immutable connection.
    ASSERT_FALSE(std::filesystem::exists(path + "-wal")) << name;
    Connection db = Connection::open(immutable_file_uri(path), {.mode = OpenMode::ReadOnlyUri});
    Statement s = db.prepare("SELECT count(*) FROM t");
    ASSERT_TRUE(s.step()) << name;
    // The table exists only in the file made under this exact name, so a wrongly decoded URI would
    // fail or miss the row.
    EXPECT_EQ(s.int64(0), 1) << name;
    EXPECT_FALSE(std::filesystem::exists(path + "-wal")) << name;
    EXPECT_FALSE(std::filesystem::exists(path + "-shm")) << name;
  }
  EXPECT_EQ(immutable_file_uri("rel/a b"), "file:rel/a%20b?immutable=1");
  EXPECT_EQ(immutable_file_uri("//x"), "file:////x?immutable=1");
}

}  // namespace
}  // namespace norva::sqlite
