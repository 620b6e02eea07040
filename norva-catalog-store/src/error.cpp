/*
 * Builds the catalog's errors and their debug forms. Each factory puts a fixed prefix before the
 * text of the error it wraps, so the prefixes add up as a failure moves outward, and stores the
 * wrapped exception as the cause. The message is fixed at construction, while debug_text walks the
 * cause again each time it is called. Factories that take a cause expect the caller to pass the
 * exception being handled, normally std::current_exception() inside the catch block.
 */
#include "norva-catalog-store/src/error.hpp"

#include <fmt/format.h>

#include <string>

#include "norva-error/src/debug_form.hpp"

namespace norva::catalog {

CatalogMigrationError::CatalogMigrationError(CatalogMigrationErrorKind kind,
                                             const std::string& text, int64_t found,
                                             std::exception_ptr cause)
    : KindedError(kind, text, std::move(cause)), found_(found) {}

// Has no cause, because the row count is the whole finding. An empty legacy table gives "found 0
// migrations, expected 1".
CatalogMigrationError CatalogMigrationError::incompatible_drizzle_baseline(int64_t found) {
  return CatalogMigrationError(
      CatalogMigrationErrorKind::IncompatibleDrizzleBaseline,
      fmt::format("catalog drizzle baseline incompatible: found {} migrations, expected {}", found,
                  kExpectedLegacyMigrations),
      found, nullptr);
}

CatalogMigrationError CatalogMigrationError::sqlite(const sqlite::SqliteError& error,
                                                    std::exception_ptr cause) {
  // The 0 only fills the found field; debug_text does not print it for this kind.
  return CatalogMigrationError(
      CatalogMigrationErrorKind::Sqlite,
      fmt::format("storage error during catalog migration: {}", error.what()), 0, std::move(cause));
}

// The prefixes stack here: an empty legacy table ends as "migration error: catalog drizzle
// baseline incompatible: found 0 migrations, expected 1".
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

WorkflowConfigError::WorkflowConfigError(WorkflowConfigErrorKind kind, const std::string& text,
                                         std::string workflow_id, std::exception_ptr cause)
    : KindedError(kind, text, std::move(cause)), workflow_id_(std::move(workflow_id)) {}

WorkflowConfigError WorkflowConfigError::invalid_config(std::string workflow_id,
                                                        const std::exception& source,
                                                        std::exception_ptr cause) {
  // The text is built in a statement of its own because the return below moves workflow_id away.
  // Function arguments have no fixed order of evaluation, so formatting inside that call could
  // read an id already moved from.
  std::string text =
      fmt::format("workflow {} has invalid workflow config JSON: {}", workflow_id, source.what());
  return WorkflowConfigError(WorkflowConfigErrorKind::InvalidConfig, text, std::move(workflow_id),
                             std::move(cause));
}

WorkflowConfigError WorkflowConfigError::invalid_output_contract(std::string workflow_id,
                                                                 const std::exception& source,
                                                                 std::exception_ptr cause) {
  // Built before the move of workflow_id, as in invalid_config.
  std::string text =
      fmt::format("workflow {} has invalid output contract JSON: {}", workflow_id, source.what());
  return WorkflowConfigError(WorkflowConfigErrorKind::InvalidOutputContract, text,
                             std::move(workflow_id), std::move(cause));
}

std::string WorkflowConfigError::debug_text(bool pretty) const {
  // Whatever is not InvalidConfig prints as InvalidOutputContract, so a further kind needs its own
  // branch here.
  const std::string_view name =
      kind() == WorkflowConfigErrorKind::InvalidConfig ? "InvalidConfig" : "InvalidOutputContract";
  return debug::fields(
      name,
      {{"workflow_id", debug::quoted(workflow_id_)}, {"source", debug::cause(cause(), pretty)}},
      pretty);
}

CatalogStoreError CatalogStoreError::workflow_source(const WorkflowConfigError& error,
                                                     std::exception_ptr cause) {
  return CatalogStoreError(CatalogStoreErrorKind::WorkflowSource,
                           fmt::format("workflow source error: {}", error.what()),
                           std::move(cause));
}

std::string CatalogMigrationError::debug_text(bool pretty) const {
  // This kind prints its count, since it has no cause to show; the other kind prints its cause.
  if (kind() == CatalogMigrationErrorKind::IncompatibleDrizzleBaseline)
    return debug::fields("IncompatibleDrizzleBaseline", {{"found", std::to_string(found_)}},
                         pretty);
  return debug::tuple("Sqlite", debug::cause(cause(), pretty), pretty);
}

std::string CatalogStoreError::debug_text(bool pretty) const {
  // Without a default label, a compiler that warns about unhandled enumerators can point here when
  // a kind is added.
  switch (kind()) {
    case CatalogStoreErrorKind::Migration:
      return debug::tuple("Migration", debug::cause(cause(), pretty), pretty);
    case CatalogStoreErrorKind::Sqlite:
      return debug::tuple("Sqlite", debug::cause(cause(), pretty), pretty);
    case CatalogStoreErrorKind::WorkflowSource:
      return debug::tuple("WorkflowSource", debug::cause(cause(), pretty), pretty);
  }
  // Reached only when kind() holds a value outside the enumerators; it also gives the function a
  // return on every path.
  return Error::debug_text(pretty);
}

}  // namespace norva::catalog
