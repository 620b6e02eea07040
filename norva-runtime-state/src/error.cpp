/*
 * Builds the errors of the runtime-state store and renders their debug form. Each factory pairs
 * one kind with its message wording, so callers cannot mismatch the two. The wrapping factories
 * copy the wrapped error's what() into the message and hand the exception pointer to the base
 * class, and debug_text later reads it back through cause().
 */
#include "norva-runtime-state/src/error.hpp"

#include "norva-error/src/debug_form.hpp"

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
  RuntimeStateError error(RuntimeStateErrorKind::RandomSource,
                          "operating system random source failed: " + reason);
  // The message already holds the reason behind a prefix. The bare reason is kept as well because
  // debug_text quotes it alone, without that prefix.
  error.reason_ = reason;
  return error;
}

std::string RuntimeStateError::debug_text(bool pretty) const {
  switch (kind_) {
    case RuntimeStateErrorKind::Sqlite:
      return debug::tuple("Sqlite", debug::cause(cause(), pretty), pretty);
    case RuntimeStateErrorKind::Migration:
      return debug::tuple("Migration", debug::cause(cause(), pretty), pretty);
    case RuntimeStateErrorKind::InvalidInstallId: return "InvalidInstallId";
    case RuntimeStateErrorKind::RandomSource:
      return debug::tuple("RandomSource", debug::quoted(reason_), pretty);
  }
  // Reached only if kind_ holds a value outside the four enumerators, since each case above
  // returns.
  return Error::debug_text(pretty);
}

}  // namespace norva::runtime_state
