// RAII transactions on a Connection.
//
// A Transaction begins on construction ("BEGIN DEFERRED" or "BEGIN IMMEDIATE") and ends with
// commit(). Leaving scope without a commit rolls back. After a failed COMMIT, and whenever the
// transaction is abandoned, the connection's autocommit state is checked: when it is still
// inside a transaction, "ROLLBACK" is executed and a failure of the ROLLBACK itself is ignored,
// so the first error is the one the caller sees.
//
// Deferred is the connection's default behaviour and serves multi-statement writes. Immediate
// takes the write lock at BEGIN; use it when a write depends on a value read inside the same
// transaction. Constructing and commit() throw SqliteError. Same threading rules as the
// Connection.
#pragma once

#include "norva-sqlite/src/connection.hpp"

namespace norva::sqlite {

enum class TransactionBehavior { Deferred, Immediate };

class Transaction {
 public:
  explicit Transaction(Connection& connection,
                       TransactionBehavior behavior = TransactionBehavior::Deferred);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Executes "COMMIT". On failure rolls back (when still inside the transaction) and rethrows.
  void commit();

 private:
  void rollback_quietly() noexcept;

  Connection& connection_;
  bool done_ = false;
};

}  // namespace norva::sqlite
