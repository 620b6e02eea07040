#include "norva-catalog-store/src/error.hpp"

#include <fmt/format.h>

#include <string>

#include "norva-error/src/debug_form.hpp"

namespace norva::catalog {

CatalogMigrationError::CatalogMigrationError(CatalogMigrationErrorKind kind,
                                             const std::string& text, int64_t found,
                                             std::exception_ptr cause)
    : KindedError(kind, text, std::move(cause)), found_(found) {}

CatalogMigrationError CatalogMigrationError::incompatible_drizzle_baseline(int64_t found) {
  return CatalogMigrationError(
      CatalogMigrationErrorKind::IncompatibleDrizzleBaseline,
      fmt::format("catalog drizzle baseline incompatible: found {} migrations, expected {}", found,
                  kExpectedLegacyMigrations),
      found, nullptr);
}

CatalogMigrationError CatalogMigrationError::sqlite(const sqlite::SqliteError& error,
                                                    std::exception_ptr cause) {
  return CatalogMigrationError(
      CatalogMigrationErrorKind::Sqlite,
      fmt::format("storage error during catalog migration: {}", error.what()), 0, std::move(cause));
}

CatalogStoreError CatalogStoreError::migration(const CatalogMigrationError& error,
                                               std::exception_ptr cause) {
  return CatalogStoreError(CatalogStoreErrorKind::Migration,
                           fmt::format("migration error: {}", error.what()), std::move(cause));
}

CatalogStoreError CatalogStoreError::sqlite(const sqlite::SqliteError& error,
                                            std::exception_ptr cause) {
  return CatalogStoreError(CatalogStoreErrorKind::Sqlite,
                           fmt::format("storage error: {}", error.what()), std::move(cause));
}

CatalogStoreError CatalogStoreError::workflow_source(const std::exception& error,
                                                     std::exception_ptr cause) {
  return CatalogStoreError(CatalogStoreErrorKind::WorkflowSource,
                           fmt::format("workflow source error: {}", error.what()),
                           std::move(cause));
}

std::string CatalogMigrationError::debug_text(bool pretty) const {
  if (kind() == CatalogMigrationErrorKind::IncompatibleDrizzleBaseline)
    return debug::fields("IncompatibleDrizzleBaseline", {{"found", std::to_string(found_)}},
                         pretty);
  return debug::tuple("Sqlite", debug::cause(cause(), pretty), pretty);
}

std::string CatalogStoreError::debug_text(bool pretty) const {
  switch (kind()) {
    case CatalogStoreErrorKind::Migration:
      return debug::tuple("Migration", debug::cause(cause(), pretty), pretty);
    case CatalogStoreErrorKind::Sqlite:
      return debug::tuple("Sqlite", debug::cause(cause(), pretty), pretty);
    case CatalogStoreErrorKind::WorkflowSource:
      return debug::tuple("WorkflowSource", debug::cause(cause(), pretty), pretty);
  }
  return Error::debug_text(pretty);
}

}  // namespace norva::catalog
