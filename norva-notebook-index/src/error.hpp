// Errors of the notebook index (`notebooks.norvadb`).
//
// NotebookIndexMigrationError is the error of the index's migration runner; NotebookIndexError
// the error of every index operation, opening included. Both keep the SqliteError (or the
// migration error) they wrap as their cause, so is_busy_or_locked() and find_in_chain() see it.
#pragma once

#include <cstdint>
#include <string>

#include "norva-error/src/error.hpp"
#include "norva-sqlite/src/error.hpp"

namespace norva::notebook_index {

enum class NotebookIndexMigrationErrorKind {
  IncompatibleDrizzleBaseline,  // a legacy migrations table with too few rows to adopt
  Sqlite,                       // a storage failure
};

class NotebookIndexMigrationError : public norva::Error {
 public:
  // The number of legacy migrations a file needs before its tables are adopted.
  static constexpr int64_t kExpectedLegacyMigrations = 3;

  // "notebook-index drizzle baseline incompatible: found {} migrations, expected 3"
  static NotebookIndexMigrationError incompatible_drizzle_baseline(int64_t found);
  // "storage error during notebook-index migration: {}"
  static NotebookIndexMigrationError sqlite(const sqlite::SqliteError& error,
                                            std::exception_ptr cause);

  NotebookIndexMigrationErrorKind kind() const noexcept { return kind_; }
  // The legacy row count (IncompatibleDrizzleBaseline only).
  int64_t found() const noexcept { return found_; }
  std::string_view domain() const noexcept override { return "notebook-index-migration"; }
  int kind_code() const noexcept override { return static_cast<int>(kind_); }
  // `IncompatibleDrizzleBaseline { found: 2 }` or `Sqlite(..)`.
  std::string debug_text(bool pretty = false) const override;

 private:
  NotebookIndexMigrationError(NotebookIndexMigrationErrorKind kind, const std::string& text,
                              int64_t found, std::exception_ptr cause);
  NotebookIndexMigrationErrorKind kind_;
  int64_t found_;
};

// Kinds in the order the kit's diagnostics number them.
enum class NotebookIndexErrorKind {
  Migration,
  Sqlite,
  NotebookNotFound,
  NotebookAlreadyRegistered,
  ProductIdConflict,
  FolderMoveRefused,
};

class NotebookIndexError : public norva::Error {
 public:
  // "migration error: {}"
  static NotebookIndexError migration(const NotebookIndexMigrationError& error,
                                      std::exception_ptr cause);
  // "storage error: {}"
  static NotebookIndexError sqlite(const sqlite::SqliteError& error, std::exception_ptr cause);
  // "notebook {} not found"
  static NotebookIndexError notebook_not_found(const std::string& notebook_id);
  // "notebook {} already registered"
  static NotebookIndexError notebook_already_registered(const std::string& notebook_id);
  // "refusing to overwrite productId on notebook {}: existing={}, requested={}"
  static NotebookIndexError product_id_conflict(const std::string& notebook_id,
                                                const std::string& existing,
                                                const std::string& requested);

  // "folder {} cannot be moved into itself or one of its subfolders ({})" (the folder, the
  // refused parent)
  static NotebookIndexError folder_move_refused(const std::string& folder_id,
                                                const std::string& parent_id);

  NotebookIndexErrorKind kind() const noexcept { return kind_; }
  // The notebook of NotebookNotFound, NotebookAlreadyRegistered and ProductIdConflict.
  const std::string& notebook_id() const noexcept { return notebook_id_; }
  // The stored and the requested product id of ProductIdConflict.
  const std::string& existing() const noexcept { return existing_; }
  const std::string& requested() const noexcept { return requested_; }

  std::string_view domain() const noexcept override { return "notebook-index"; }
  int kind_code() const noexcept override { return static_cast<int>(kind_); }
  // `NotebookNotFound("nb-1")`, `ProductIdConflict { notebook_id: .., existing: .., requested:
  // .. }`, `FolderMoveRefused { folder_id: .., parent_id: .. }`; the wrapping kinds around their
  // cause's own form.
  std::string debug_text(bool pretty = false) const override;

 private:
  NotebookIndexError(NotebookIndexErrorKind kind, const std::string& text,
                     std::exception_ptr cause = nullptr);
  NotebookIndexErrorKind kind_;
  std::string notebook_id_;
  std::string existing_;
  std::string requested_;
  std::string folder_id_;  // FolderMoveRefused
  std::string parent_id_;
};

}  // namespace norva::notebook_index
