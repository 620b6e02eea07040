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
#include <string_view>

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

enum class WorkflowConfigErrorKind : uint8_t {
  InvalidConfig,          // the stored `config` JSON does not read
  InvalidOutputContract,  // the stored `output_contract` JSON does not read
};

// A stored workflow definition whose JSON does not read: "workflow {} has invalid workflow config
// JSON: {}" or "workflow {} has invalid output contract JSON: {}" (the workflow id, then the JSON
// reader's text). Keeps the workflow id, and the JSON error (its source) as its cause.
class WorkflowConfigError : public norva::KindedError<WorkflowConfigErrorKind> {
 public:
  static WorkflowConfigError invalid_config(std::string workflow_id, const std::exception& source,
                                            std::exception_ptr cause);
  static WorkflowConfigError invalid_output_contract(std::string workflow_id,
                                                     const std::exception& source,
                                                     std::exception_ptr cause);

  const std::string& workflow_id() const noexcept { return workflow_id_; }
  std::string_view domain() const noexcept override { return "workflow-config"; }
  // `InvalidConfig { workflow_id: "wf-1", source: .. }` (or `InvalidOutputContract`).
  std::string debug_text(bool pretty = false) const override;

 private:
  WorkflowConfigError(WorkflowConfigErrorKind kind, const std::string& text,
                      std::string workflow_id, std::exception_ptr cause);
  std::string workflow_id_;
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
  // "workflow source error: {}" around the workflow error's text.
  static CatalogStoreError workflow_source(const WorkflowConfigError& error,
                                           std::exception_ptr cause);

  std::string_view domain() const noexcept override { return "catalog-store"; }
  // The kind around its cause's own form: `Sqlite(..)`, `Migration(..)`, `WorkflowSource(..)`.
  std::string debug_text(bool pretty = false) const override;

 private:
  using KindedError::KindedError;
};

}  // namespace norva::catalog
