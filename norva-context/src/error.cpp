/*
 * Turns failures of the context store into typed errors whose message is complete at construction,
 * and gives each a structured debug form. Each factory picks the kind and formats the text; those
 * for a role, a direction or a name also keep the raw value, because debug_text shows those fields
 * and not the sentence. The wrapping kinds take a typed reference, used for its text only, and an
 * exception_ptr that carries the cause.
 */
#include "norva-context/src/error.hpp"

#include <fmt/format.h>

#include <string>

#include "norva-error/src/debug_form.hpp"

namespace norva::context {

ContextMigrationError::ContextMigrationError(const sqlite::SqliteError& error,
                                             std::exception_ptr cause)
    : KindedError(ContextMigrationErrorKind::Sqlite,
                  fmt::format("storage error during context migration: {}", error.what()),
                  std::move(cause)) {}

ContextStoreError ContextStoreError::sqlite(const sqlite::SqliteError& error,
                                            std::exception_ptr cause) {
  return ContextStoreError(ContextStoreErrorKind::Sqlite,
                           fmt::format("storage error: {}", error.what()), std::move(cause));
}

// The inner text brings its own prefix, so the result reads "migration error: storage error during
// context migration: ..." followed by the SQLite text.
ContextStoreError ContextStoreError::migration(const ContextMigrationError& error,
                                               std::exception_ptr cause) {
  return ContextStoreError(ContextStoreErrorKind::Migration,
                           fmt::format("migration error: {}", error.what()), std::move(cause));
}

ContextStoreError ContextStoreError::query(std::string message) {
  return ContextStoreError(ContextStoreErrorKind::Query, message);
}

ContextStoreError ContextStoreError::role_taken(std::string role, std::string held_by) {
  ContextStoreError error(
      ContextStoreErrorKind::RoleTaken,
      fmt::format("the role \"{}\" is already held by the source \"{}\" \u2014 replace that "
                  "source to refresh its data, or clear its role first",
                  role, held_by));
  // The moves come after the message is formatted; moved earlier, the strings could reach the
  // sentence empty.
  error.subject_ = std::move(role);
  error.held_by_ = std::move(held_by);
  return error;
}

ContextStoreError ContextStoreError::nothing_to_move(std::string direction) {
  ContextStoreError error(ContextStoreErrorKind::NothingToMove,
                          fmt::format("there is nothing to {}", direction));
  // Kept apart from the message so that subject() returns the bare word, such as "undo".
  error.subject_ = std::move(direction);
  return error;
}

ContextStoreError ContextStoreError::name_held_by_tabular(std::string name) {
  ContextStoreError error(
      ContextStoreErrorKind::NameHeldByTabular,
      fmt::format("\"{}\" is a table source; a reference file can't replace it \u2014 import it "
                  "under a different name",
                  name));
  error.subject_ = std::move(name);
  return error;
}

ContextStoreError ContextStoreError::view_takeover(std::string message) {
  return ContextStoreError(ContextStoreErrorKind::ViewTakeover, message);
}

std::string ContextMigrationError::debug_text(bool pretty) const {
  // Sqlite is the only kind here, so no switch on kind() is needed.
  return debug::tuple("Sqlite", debug::cause(cause(), pretty), pretty);
}

// Wrapping kinds print the stored cause, Query and ViewTakeover their message, the others their
// saved fields. A new kind needs its own case here.
std::string ContextStoreError::debug_text(bool pretty) const {
  switch (kind()) {
    case ContextStoreErrorKind::Sqlite:
      return debug::tuple("Sqlite", debug::cause(cause(), pretty), pretty);
    case ContextStoreErrorKind::Migration:
      return debug::tuple("Migration", debug::cause(cause(), pretty), pretty);
    case ContextStoreErrorKind::Query:
      return debug::tuple("Query", debug::quoted(message()), pretty);
    case ContextStoreErrorKind::RoleTaken:
      return debug::fields(
          "RoleTaken", {{"role", debug::quoted(subject_)}, {"held_by", debug::quoted(held_by_)}},
          pretty);
    case ContextStoreErrorKind::NothingToMove:
      return debug::fields("NothingToMove", {{"direction", debug::quoted(subject_)}}, pretty);
    case ContextStoreErrorKind::NameHeldByTabular:
      return debug::fields("NameHeldByTabular", {{"name", debug::quoted(subject_)}}, pretty);
    case ContextStoreErrorKind::ViewTakeover:
      return debug::tuple("ViewTakeover", debug::quoted(message()), pretty);
  }
  // Reached only by a kind value without a case above.
  return Error::debug_text(pretty);
}

}  // namespace norva::context
