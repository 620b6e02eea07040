/*
 * Runs WriteTransaction and ReadTransaction against a real database file and checks which rows
 * survive and whether the connection is back in autocommit. The fixture gives each test its own
 * folder, connection and one-column table. Inner braces decide when a transaction object is
 * destroyed, and a write transaction destroyed before commit undoes its work. The counts are read
 * through the same connection after those scopes close, so they show the state left behind.
 */
#include "norva-sqlite/src/transaction.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::sqlite {
namespace {

class TransactionTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse: path needs dir, db needs path, and
  // the connection closes before the folder is removed.
  testing::TempDir dir;
  std::string path = dir.file("test.db");
  Connection db = Connection::open(path);

  void SetUp() override { db.execute_batch("CREATE TABLE t (x)"); }

  int64_t rows() {
    Statement s = db.prepare("SELECT COUNT(*) FROM t");
    s.step();
    return s.int64(0);
  }
};

TEST_F(TransactionTest, CommitKeepsWritesAndLeavingScopeRollsBack) {
  {
    WriteTransaction tx(db);
    db.execute("INSERT INTO t VALUES (1)");
    tx.commit();
  }
  {
    WriteTransaction tx(db);
    db.execute("INSERT INTO t VALUES (2)");
  }
  EXPECT_EQ(rows(), 1);
  EXPECT_TRUE(db.is_autocommit());
}

TEST_F(TransactionTest, AFailureInsideRollsBackEveryStatementOfTheTransaction) {
  // The insert into a table that does not exist throws, so commit is not reached and unwinding
  // destroys tx, taking the first insert with it.
  EXPECT_THROW(
      {
        WriteTransaction tx(db);
        db.execute("INSERT INTO t VALUES (1)");
        db.execute("INSERT INTO missing VALUES (1)");
        tx.commit();
      },
      SqliteError);
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(db.is_autocommit());
}

TEST_F(TransactionTest, AWriteTransactionTakesTheWriteLockAtBeginAndAReadOneDoesNot) {
  // A zero busy timeout makes a blocked write fail at once instead of waiting for the lock.
  Connection other = Connection::open(path, {.busy_timeout_ms = 0});
  {
    ReadTransaction read(db);
    other.execute("INSERT INTO t VALUES (1)");
  }
  WriteTransaction immediate(db);
  try {
    other.execute("INSERT INTO t VALUES (2)");
    FAIL() << "expected a busy error";
  } catch (const SqliteError& e) {
    EXPECT_TRUE(e.busy_or_locked());
  }
}

TEST_F(TransactionTest, AFailedCommitRollsBackAndReportsTheCommitError) {
  // The deferred reference lets the insert of 42 succeed without a parent row; SQLite checks it at
  // COMMIT, so the commit is the statement that fails.
  db.execute_batch(
      "PRAGMA foreign_keys = ON;"
      "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
      "CREATE TABLE child (pid INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
  try {
    WriteTransaction tx(db);
    db.execute("INSERT INTO child VALUES (42)");
    tx.commit();
    FAIL() << "expected the deferred foreign key to fail the commit";
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.extended_code(), SQLITE_CONSTRAINT_FOREIGNKEY);
  }
  EXPECT_TRUE(db.is_autocommit());
  Statement s = db.prepare("SELECT COUNT(*) FROM child");
  s.step();
  EXPECT_EQ(s.int64(0), 0);
}

TEST_F(TransactionTest, NestedTransactionsAreSavepoints) {
  {
    WriteTransaction outer(db);
    db.execute("INSERT INTO t VALUES (1)");
    {
      WriteTransaction inner(db);
      EXPECT_TRUE(inner.nested());
      db.execute("INSERT INTO t VALUES (2)");
      // left without commit: only the inner insert is undone
    }
    EXPECT_FALSE(db.is_autocommit());
    {
      WriteTransaction inner(db);
      db.execute("INSERT INTO t VALUES (3)");
      {
        ReadTransaction innermost(db);
        innermost.commit();
      }
      inner.commit();
    }
    outer.commit();
  }
  EXPECT_TRUE(db.is_autocommit());
  Statement s = db.prepare("SELECT group_concat(x) FROM t");
  s.step();
  // Row 2 went with its uncommitted inner scope, while row 3 was committed inside and then kept by
  // the outer commit.
  EXPECT_EQ(s.text(0), "1,3");

  // A write cannot be nested in a read snapshot; the read transaction stays usable.
  ReadTransaction read(db);
  try {
    WriteTransaction write(db);
    FAIL() << "expected a refusal";
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.extended_code(), SQLITE_MISUSE);
  }
  EXPECT_EQ(rows(), 2);
  read.commit();
  EXPECT_TRUE(db.is_autocommit());
}

// Two connections both read a counter and write it back. With deferred transactions in WAL mode
// the second one's upgrade fails at once (SQLITE_BUSY_SNAPSHOT); a write transaction waits for
// the first writer instead and then sees its value.
TEST_F(TransactionTest, TwoConnectionsRacingAReadThenWriteBothSucceed) {
  db.execute_batch(
      "PRAGMA journal_mode=WAL; CREATE TABLE counter (n INTEGER); "
      "INSERT INTO counter VALUES (0)");
  // Each thread opens its own connection, so the two contend as separate writers. Two threads of
  // 50 increments must give 100; a lost update would give less.
  auto bump = [this] {
    Connection c = Connection::open(path);
    for (int i = 0; i < 50; ++i) {
      WriteTransaction tx(c);
      auto n = c.query_row("SELECT n FROM counter", [](const Statement& s) { return s.int64(0); });
      c.execute("UPDATE counter SET n = ?1", *n + 1);
      tx.commit();
    }
  };
  std::thread a(bump);
  std::thread b(bump);
  a.join();
  b.join();
  auto n = db.query_row("SELECT n FROM counter", [](const Statement& s) { return s.int64(0); });
  EXPECT_EQ(*n, 100);
}

}  // namespace
}  // namespace norva::sqlite
