#include "norva-notebook-index/src/error.hpp"

#include <fmt/format.h>

namespace norva::notebook_index {

NotebookIndexMigrationError::NotebookIndexMigrationError(NotebookIndexMigrationErrorKind kind,
                                                         const std::string& text, int64_t found,
                                                         std::exception_ptr cause)
    : Error(text, std::move(cause)), kind_(kind), found_(found) {}

NotebookIndexMigrationError NotebookIndexMigrationError::incompatible_drizzle_baseline(
    int64_t found) {
  return NotebookIndexMigrationError(
      NotebookIndexMigrationErrorKind::IncompatibleDrizzleBaseline,
      fmt::format("notebook-index drizzle baseline incompatible: found {} migrations, expected {}",
                  found, kExpectedLegacyMigrations),
      found, nullptr);
}

NotebookIndexMigrationError NotebookIndexMigrationError::sqlite(const sqlite::SqliteError& error,
                                                                std::exception_ptr cause) {
  return NotebookIndexMigrationError(
      NotebookIndexMigrationErrorKind::Sqlite,
      fmt::format("storage error during notebook-index migration: {}", error.what()), 0,
      std::move(cause));
}

NotebookIndexError::NotebookIndexError(NotebookIndexErrorKind kind, const std::string& text,
                                       std::exception_ptr cause)
    : Error(text, std::move(cause)), kind_(kind) {}

NotebookIndexError NotebookIndexError::migration(const NotebookIndexMigrationError& error,
                                                 std::exception_ptr cause) {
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
  return NotebookIndexError(
      NotebookIndexErrorKind::FolderMoveRefused,
      fmt::format("folder {} cannot be moved into itself or one of its subfolders ({})", folder_id,
                  parent_id));
}

}  // namespace norva::notebook_index
