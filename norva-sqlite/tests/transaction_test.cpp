#include "norva-sqlite/src/transaction.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::sqlite {
namespace {

class TransactionTest : public ::testing::Test {
 protected:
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
    Transaction tx(db);
    db.execute("INSERT INTO t VALUES (1)");
    tx.commit();
  }
  {
    Transaction tx(db);
    db.execute("INSERT INTO t VALUES (2)");
  }
  EXPECT_EQ(rows(), 1);
  EXPECT_TRUE(db.is_autocommit());
}

TEST_F(TransactionTest, AFailureInsideRollsBackEveryStatementOfTheTransaction) {
  EXPECT_THROW(
      {
        Transaction tx(db);
        db.execute("INSERT INTO t VALUES (1)");
        db.execute("INSERT INTO missing VALUES (1)");
        tx.commit();
      },
      SqliteError);
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(db.is_autocommit());
}

TEST_F(TransactionTest, ImmediateTakesTheWriteLockAtBeginAndDeferredDoesNot) {
  Connection other = Connection::open(path, {.busy_timeout_ms = 0});
  {
    Transaction deferred(db, TransactionBehavior::Deferred);
    other.execute("INSERT INTO t VALUES (1)");
  }
  Transaction immediate(db, TransactionBehavior::Immediate);
  try {
    other.execute("INSERT INTO t VALUES (2)");
    FAIL() << "expected a busy error";
  } catch (const SqliteError& e) {
    EXPECT_TRUE(e.busy_or_locked());
  }
}

TEST_F(TransactionTest, AFailedCommitRollsBackAndReportsTheCommitError) {
  db.execute_batch(
      "PRAGMA foreign_keys = ON;"
      "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
      "CREATE TABLE child (pid INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
  try {
    Transaction tx(db);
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

}  // namespace
}  // namespace norva::sqlite
