#include "norva-runtime-state/src/error.hpp"

namespace norva::runtime_state {

RuntimeStateError::RuntimeStateError(RuntimeStateErrorKind kind, const std::string& text,
                                     std::exception_ptr cause)
    : Error(text, std::move(cause)), kind_(kind) {}

RuntimeStateError RuntimeStateError::sqlite(const sqlite::SqliteError& error,
                                            std::exception_ptr cause) {
  return RuntimeStateError(RuntimeStateErrorKind::Sqlite,
                           "storage error: " + std::string(error.what()), std::move(cause));
}

RuntimeStateError RuntimeStateError::migration(const sqlite::MigrationError& error,
                                               std::exception_ptr cause) {
  return RuntimeStateError(RuntimeStateErrorKind::Migration,
                           "migration error: " + std::string(error.what()), std::move(cause));
}

RuntimeStateError RuntimeStateError::invalid_install_id() {
  return RuntimeStateError(RuntimeStateErrorKind::InvalidInstallId,
                           "stored install ID is malformed");
}

RuntimeStateError RuntimeStateError::random_source(const std::string& reason) {
  return RuntimeStateError(RuntimeStateErrorKind::RandomSource,
                           "operating system random source failed: " + reason);
}

}  // namespace norva::runtime_state
