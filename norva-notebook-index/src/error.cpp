/*
 * Builds the exceptions thrown by the index and its migration runner, and renders their diagnostic
 * form. The factories take the place of public constructors: each fixes the kind, formats the
 * message and keeps the values that went into it. Wrapping factories copy the inner error's
 * message into their own text and also carry the inner exception as cause, which debug_text later
 * prints. A migration failure can therefore be nested twice: SqliteError, then
 * NotebookIndexMigrationError, then NotebookIndexError.
 */
#include "norva-notebook-index/src/error.hpp"

#include <fmt/format.h>

#include <string>

#include "norva-error/src/debug_form.hpp"

namespace norva::notebook_index {

NotebookIndexMigrationError::NotebookIndexMigrationError(NotebookIndexMigrationErrorKind kind,
                                                         const std::string& text, int64_t found,
                                                         std::exception_ptr cause)
    : Error(text, std::move(cause)), kind_(kind), found_(found) {}

NotebookIndexMigrationError NotebookIndexMigrationError::incompatible_drizzle_baseline(
    int64_t found) {
  // The count goes both into the message and into found(), so a caller need not parse the text:
  // with 2 rows the text ends "found 2 migrations, expected 3". There is no cause, because the row
  // count itself is the failure.
  return NotebookIndexMigrationError(
      NotebookIndexMigrationErrorKind::IncompatibleDrizzleBaseline,
      fmt::format("notebook-index drizzle baseline incompatible: found {} migrations, expected {}",
                  found, kExpectedLegacyMigrations),
      found, nullptr);
}

NotebookIndexMigrationError NotebookIndexMigrationError::sqlite(const sqlite::SqliteError& error,
                                                                std::exception_ptr cause) {
  // The 0 is only a filler for found_; debug_text prints that field for the baseline kind alone.
  return NotebookIndexMigrationError(
      NotebookIndexMigrationErrorKind::Sqlite,
      fmt::format("storage error during notebook-index migration: {}", error.what()), 0,
      std::move(cause));
}

// Leaves all id fields empty. The factories that have ids assign them after construction, so an
// accessor that does not belong to the kind answers an empty string.
NotebookIndexError::NotebookIndexError(NotebookIndexErrorKind kind, const std::string& text,
                                       std::exception_ptr cause)
    : Error(text, std::move(cause)), kind_(kind) {}

NotebookIndexError NotebookIndexError::migration(const NotebookIndexMigrationError& error,
                                                 std::exception_ptr cause) {
  // Prefixes stack up in the text: a baseline failure with 2 rows reads "migration error:
  // notebook-index drizzle baseline incompatible: found 2 migrations, expected 3".
  return NotebookIndexError(NotebookIndexErrorKind::Migration,
                            fmt::format("migration error: {}", error.what()), std::move(cause));
}

NotebookIndexError NotebookIndexError::sqlite(const sqlite::SqliteError& error,
                                              std::exception_ptr cause) {
  return NotebookIndexError(NotebookIndexErrorKind::Sqlite,
                            fmt::format("storage error: {}", error.what()), std::move(cause));
}

NotebookIndexError NotebookIndexError::notebook_not_found(const std::string& notebook_id) {
  NotebookIndexError error(NotebookIndexErrorKind::NotebookNotFound,
                           fmt::format("notebook {} not found", notebook_id));
  // Kept apart from the message so that notebook_id() and debug_text get the bare id.
  error.notebook_id_ = notebook_id;
  return error;
}

NotebookIndexError NotebookIndexError::notebook_already_registered(const std::string& notebook_id) {
  NotebookIndexError error(NotebookIndexErrorKind::NotebookAlreadyRegistered,
                           fmt::format("notebook {} already registered", notebook_id));
  error.notebook_id_ = notebook_id;
  return error;
}

NotebookIndexError NotebookIndexError::product_id_conflict(const std::string& notebook_id,
                                                           const std::string& existing,
                                                           const std::string& requested) {
  // All three arguments are strings, so swapping the stored and the requested id at a call would
  // still compile; the order is notebook, stored, requested.
  NotebookIndexError error(
      NotebookIndexErrorKind::ProductIdConflict,
      fmt::format("refusing to overwrite productId on notebook {}: existing={}, requested={}",
                  notebook_id, existing, requested));
  error.notebook_id_ = notebook_id;
  error.existing_ = existing;
  error.requested_ = requested;
  return error;
}

NotebookIndexError NotebookIndexError::folder_move_refused(const std::string& folder_id,
                                                           const std::string& parent_id) {
  NotebookIndexError error(
      NotebookIndexErrorKind::FolderMoveRefused,
      fmt::format("folder {} cannot be moved into itself or one of its subfolders ({})", folder_id,
                  parent_id));
  error.folder_id_ = folder_id;
  error.parent_id_ = parent_id;
  return error;
}

std::string NotebookIndexMigrationError::debug_text(bool pretty) const {
  // Tests for one kind and treats every other as Sqlite, so a kind added to the enum needs its own
  // branch here.
  if (kind_ == NotebookIndexMigrationErrorKind::IncompatibleDrizzleBaseline)
    return debug::fields("IncompatibleDrizzleBaseline", {{"found", std::to_string(found_)}},
                         pretty);
  return debug::tuple("Sqlite", debug::cause(cause(), pretty), pretty);
}

std::string NotebookIndexError::debug_text(bool pretty) const {
  // Each case returns, and there is no default, so a compiler that checks switches over enums can
  // point out a newly added kind that has no form here.
  switch (kind_) {
    case NotebookIndexErrorKind::Migration:
      // The message of the cause is not repeated here; debug::cause supplies the cause's own debug
      // form, and `pretty` is handed down so that the nested levels share one layout.
      return debug::tuple("Migration", debug::cause(cause(), pretty), pretty);
    case NotebookIndexErrorKind::Sqlite:
      return debug::tuple("Sqlite", debug::cause(cause(), pretty), pretty);
    case NotebookIndexErrorKind::NotebookNotFound:
      return debug::tuple("NotebookNotFound", debug::quoted(notebook_id_), pretty);
    case NotebookIndexErrorKind::NotebookAlreadyRegistered:
      return debug::tuple("NotebookAlreadyRegistered", debug::quoted(notebook_id_), pretty);
    case NotebookIndexErrorKind::ProductIdConflict:
      return debug::fields("ProductIdConflict",
                           {{"notebook_id", debug::quoted(notebook_id_)},
                            {"existing", debug::quoted(existing_)},
                            {"requested", debug::quoted(requested_)}},
                           pretty);
    case NotebookIndexErrorKind::FolderMoveRefused:
      return debug::fields(
          "FolderMoveRefused",
          {{"folder_id", debug::quoted(folder_id_)}, {"parent_id", debug::quoted(parent_id_)}},
          pretty);
  }
  // Reached only when kind_ matches none of the cases above.
  return Error::debug_text(pretty);
}

}  // namespace norva::notebook_index
