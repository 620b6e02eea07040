// RAII transactions on a Connection.
//
// WriteTransaction is for every transaction that writes. At the outermost level it begins with
// "BEGIN IMMEDIATE": the write lock is taken at once, waiting under the connection's busy
// timeout for another writer to finish. (A deferred transaction that reads first and writes
// later must upgrade its lock; in WAL mode that upgrade fails at once with SQLITE_BUSY_SNAPSHOT
// when another connection committed meanwhile, without waiting at all.)
//
// ReadTransaction is for several reads that must see one snapshot: "BEGIN DEFERRED", which
// takes no lock until the first read.
//
// Nested inside a transaction already open on the connection, either kind is a savepoint
// ("SAVEPOINT norva_sp_N"): commit() releases it into the enclosing transaction, and leaving
// scope without commit() rolls back to it, leaving the enclosing transaction open. A
// WriteTransaction inside a ReadTransaction is refused (SQLITE_MISUSE): the outer snapshot
// could not be upgraded without the failure described above.
//
// Leaving scope without commit() rolls back. After a failed COMMIT, and whenever the
// transaction is abandoned, the connection's state is checked: when it is still inside the
// transaction, it is rolled back and a failure of the rollback itself is ignored, so the first
// error is the one the caller sees. Transactions end in the reverse order of their beginning.
//
// Constructing and commit() throw SqliteError. Same threading rules as the Connection.
#pragma once

#include "norva-sqlite/src/connection.hpp"

namespace norva::sqlite {

class TransactionBase {
 public:
  TransactionBase(const TransactionBase&) = delete;
  TransactionBase& operator=(const TransactionBase&) = delete;

  // Commits (outermost) or releases the savepoint (nested). On failure rolls back and rethrows.
  void commit();
  // True when this transaction is a savepoint inside another one.
  bool nested() const noexcept { return level_ > 1; }

 protected:
  TransactionBase(Connection& connection, bool write);
  ~TransactionBase();

 private:
  void rollback_quietly() noexcept;

  Connection& connection_;
  int level_ = 0;  // 1 for the outermost transaction
  bool done_ = false;
};

class WriteTransaction : public TransactionBase {
 public:
  explicit WriteTransaction(Connection& connection) : TransactionBase(connection, true) {}
};

class ReadTransaction : public TransactionBase {
 public:
  explicit ReadTransaction(Connection& connection) : TransactionBase(connection, false) {}
};

}  // namespace norva::sqlite
