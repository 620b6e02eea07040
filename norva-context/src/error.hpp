// Errors of the context store (`context.norvadb`).
//
// ContextMigrationError is the error of the store's migration runner; ContextStoreError the one
// error of every store operation, opening included, which the kit shows inside its context
// error. A wrapping kind keeps the SqliteError (or the migration error) as its cause, so
// is_busy_or_locked() and find_in_chain() see through it.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "norva-error/src/error.hpp"
#include "norva-sqlite/src/error.hpp"

namespace norva::context {

enum class ContextMigrationErrorKind : uint8_t { Sqlite };

// "storage error during context migration: {}" around the SQLite error's text.
class ContextMigrationError : public norva::KindedError<ContextMigrationErrorKind> {
 public:
  ContextMigrationError(const sqlite::SqliteError& error, std::exception_ptr cause);

  std::string_view domain() const noexcept override { return "context-migration"; }
  // `Sqlite(..)`.
  std::string debug_text(bool pretty = false) const override;
};

// Kinds in the order the kit's diagnostics number them.
enum class ContextStoreErrorKind : uint8_t {
  Sqlite,             // a storage failure; wraps the SqliteError
  Migration,          // the migration run failed; wraps the ContextMigrationError
  Query,              // a refused read-only query; the message is the text
  RoleTaken,          // another source holds the recipe role
  NothingToMove,      // the undo or redo history is empty
  NameHeldByTabular,  // a reference file may not replace a table source of that name
  ViewTakeover,       // a new source would move an existing source's view; the message is the text
};

class ContextStoreError : public norva::KindedError<ContextStoreErrorKind> {
 public:
  // "storage error: {}"
  static ContextStoreError sqlite(const sqlite::SqliteError& error, std::exception_ptr cause);
  // "migration error: {}"
  static ContextStoreError migration(const ContextMigrationError& error, std::exception_ptr cause);
  // The message itself.
  static ContextStoreError query(std::string message);
  // "the role "{role}" is already held by the source "{held_by}" — replace that source to
  // refresh its data, or clear its role first"
  static ContextStoreError role_taken(std::string role, std::string held_by);
  // "there is nothing to {direction}" ("undo" or "redo")
  static ContextStoreError nothing_to_move(std::string direction);
  // ""{name}" is a table source; a reference file can't replace it — import it under a
  // different name"
  static ContextStoreError name_held_by_tabular(std::string name);
  // The message itself (the refusal of view_takeover_refusal, views.hpp).
  static ContextStoreError view_takeover(std::string message);

  // The role of RoleTaken, the direction of NothingToMove, the name of NameHeldByTabular.
  const std::string& subject() const noexcept { return subject_; }
  // The source that holds the role (RoleTaken only).
  const std::string& held_by() const noexcept { return held_by_; }

  std::string_view domain() const noexcept override { return "context-store"; }
  // `Query("..")`, `RoleTaken { role: .., held_by: .. }`, `NothingToMove { direction: .. }`,
  // `NameHeldByTabular { name: .. }`, `ViewTakeover("..")`; the wrapping kinds around their
  // cause's own form.
  std::string debug_text(bool pretty = false) const override;

 private:
  using KindedError::KindedError;
  std::string subject_;
  std::string held_by_;
};

}  // namespace norva::context
