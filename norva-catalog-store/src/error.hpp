// Errors of the catalog schema stores (`catalog.norvadb` and the local recipe store
// `local.norvadb`).
//
// CatalogMigrationError is the error of the catalog's migration runner; CatalogStoreError the
// error of every catalog store operation, opening included, which the kit shows inside its
// catalog error. Each keeps the error it wraps (a SqliteError, the migration error, a workflow
// definition error) as its cause, so is_busy_or_locked() and find_in_chain() see through it.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "norva-error/src/error.hpp"
#include "norva-sqlite/src/error.hpp"

namespace norva::catalog {

// Kinds in the order the kit's diagnostics number them.
enum class CatalogMigrationErrorKind : uint8_t {
  IncompatibleDrizzleBaseline,  // a legacy migrations table without a row to adopt
  Sqlite,                       // a storage failure
};

class CatalogMigrationError : public norva::KindedError<CatalogMigrationErrorKind> {
 public:
  // The number of legacy migrations a file needs before its tables are adopted.
  static constexpr int64_t kExpectedLegacyMigrations = 1;

  // "catalog drizzle baseline incompatible: found {} migrations, expected 1"
  static CatalogMigrationError incompatible_drizzle_baseline(int64_t found);
  // "storage error during catalog migration: {}"
  static CatalogMigrationError sqlite(const sqlite::SqliteError& error, std::exception_ptr cause);

  // The legacy row count (IncompatibleDrizzleBaseline only).
  int64_t found() const noexcept { return found_; }
  std::string_view domain() const noexcept override { return "catalog-migration"; }
  // `IncompatibleDrizzleBaseline { found: 0 }` or `Sqlite(..)`.
  std::string debug_text(bool pretty = false) const override;

 private:
  CatalogMigrationError(CatalogMigrationErrorKind kind, const std::string& text, int64_t found,
                        std::exception_ptr cause);
  int64_t found_;
};

enum class CatalogStoreErrorKind : uint8_t {
  Migration,       // the migration run failed; wraps the CatalogMigrationError
  Sqlite,          // a storage failure; wraps the SqliteError
  WorkflowSource,  // a stored workflow definition does not read; wraps that error
};

class CatalogStoreError : public norva::KindedError<CatalogStoreErrorKind> {
 public:
  // "migration error: {}"
  static CatalogStoreError migration(const CatalogMigrationError& error, std::exception_ptr cause);
  // "storage error: {}"
  static CatalogStoreError sqlite(const sqlite::SqliteError& error, std::exception_ptr cause);
  // "workflow source error: {}" around the wrapped error's text.
  static CatalogStoreError workflow_source(const std::exception& error, std::exception_ptr cause);

  std::string_view domain() const noexcept override { return "catalog-store"; }
  // The kind around its cause's own form: `Sqlite(..)`, `Migration(..)`, `WorkflowSource(..)`.
  std::string debug_text(bool pretty = false) const override;

 private:
  using KindedError::KindedError;
};

}  // namespace norva::catalog
