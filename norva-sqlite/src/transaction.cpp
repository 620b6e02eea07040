/*
 * Maps nested scopes on one connection to one SQLite transaction with savepoints inside it. The
 * depth record lives in the connection: the constructor raises it, and a commit or rollback sets
 * it to one below this object's own level, which is why scopes must end in reverse order.
 */
#include "norva-sqlite/src/transaction.hpp"

#include <sqlite3.h>

#include <string>

namespace norva::sqlite {

namespace {

std::string savepoint_name(int level) { return "norva_sp_" + std::to_string(level); }

}  // namespace

TransactionBase::TransactionBase(Connection& connection, bool write) : connection_(connection) {
  TransactionDepth& depth = connection_.transaction_depth();
  if (depth.level == 0 || connection_.is_autocommit()) {
    // Outermost (a transaction that SQLite ended on its own, after an error that rolls back
    // automatically, no longer counts).
    connection_.execute_control(write ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
    depth = TransactionDepth{1, write};
  } else {
    // outer_write is set by the outermost transaction alone, so savepoints in between do not
    // change the answer.
    if (write && !depth.outer_write) {
      throw SqliteError(SQLITE_MISUSE,
                        "a write transaction cannot be nested inside a read transaction");
    }
    connection_.execute_control("SAVEPOINT " + savepoint_name(depth.level + 1));
    ++depth.level;
  }
  level_ = depth.level;
}

TransactionBase::~TransactionBase() {
  if (!done_) rollback_quietly();
}

void TransactionBase::commit() {
  done_ = true;
  try {
    connection_.execute_control(level_ == 1 ? std::string("COMMIT")
                                            : "RELEASE " + savepoint_name(level_));
  } catch (...) {
    rollback_quietly();
    throw;
  }
  connection_.transaction_depth().level = level_ - 1;
}

void TransactionBase::rollback_quietly() noexcept {
  done_ = true;
  TransactionDepth& depth = connection_.transaction_depth();
  depth.level = level_ - 1;
  // SQLite has already ended the whole transaction, so there is no savepoint left to name.
  if (connection_.is_autocommit()) {
    depth.level = 0;
    return;
  }
  try {
    if (level_ == 1) {
      connection_.execute_control("ROLLBACK");
    } else {
      const std::string name = savepoint_name(level_);
      // ROLLBACK TO undoes the changes but keeps the savepoint on the stack; RELEASE then removes
      // it.
      connection_.execute_control("ROLLBACK TO " + name);
      connection_.execute_control("RELEASE " + name);
    }
  } catch (...) {
    // The error that ended the transaction is the one to report.
  }
  if (connection_.is_autocommit()) depth.level = 0;
}

}  // namespace norva::sqlite
