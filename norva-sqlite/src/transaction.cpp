#include "norva-sqlite/src/transaction.hpp"

namespace norva::sqlite {

Transaction::Transaction(Connection& connection, TransactionBehavior behavior)
    : connection_(connection) {
  connection_.execute_batch(behavior == TransactionBehavior::Immediate ? "BEGIN IMMEDIATE"
                                                                       : "BEGIN DEFERRED");
}

Transaction::~Transaction() {
  if (!done_) rollback_quietly();
}

void Transaction::commit() {
  done_ = true;
  try {
    connection_.execute_batch("COMMIT");
  } catch (...) {
    rollback_quietly();
    throw;
  }
}

void Transaction::rollback_quietly() noexcept {
  done_ = true;
  if (connection_.is_autocommit()) return;
  try {
    connection_.execute_batch("ROLLBACK");
  } catch (...) {
    // The error that ended the transaction is the one to report.
  }
}

}  // namespace norva::sqlite
