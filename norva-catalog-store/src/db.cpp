#include "norva-catalog-store/src/db.hpp"

#include <utility>

namespace norva::catalog {

CatalogStore::CatalogStore(std::filesystem::path path, sqlite::Connection connection,
                           CatalogMigrationOutcome outcome)
    : path_(std::move(path)), connection_(std::move(connection)), outcome_(outcome) {}

CatalogStore::CatalogStore(CatalogStore&&) noexcept = default;
CatalogStore& CatalogStore::operator=(CatalogStore&&) noexcept = default;
CatalogStore::~CatalogStore() = default;

CatalogStore CatalogStore::open(const std::filesystem::path& path, platform::Env& env) {
  CatalogMigrationOutcome outcome;
  try {
    outcome = migrate_catalog_store(path);
  } catch (const CatalogMigrationError& error) {
    throw CatalogStoreError::migration(error, std::current_exception());
  }
  sqlite::Connection connection = sqlite::rethrow_sqlite_as(
      [](const sqlite::SqliteError& error, std::exception_ptr cause) {
        return CatalogStoreError::sqlite(error, std::move(cause));
      },
      [&] {
        // Opening sets the 5000 ms busy timeout.
        sqlite::Connection opened = sqlite::Connection::open(path.string());
        opened.execute_batch("PRAGMA foreign_keys = ON;");
        return opened;
      });
  try {
    connection.set_journal_mode("WAL", env);
  } catch (const sqlite::SqliteError&) {
    // Storage that refuses WAL (no shared memory, for one) keeps the file's journal mode.
  }
  return CatalogStore(path, std::move(connection), outcome);
}

CatalogStore open_catalog_store(const std::filesystem::path& path, platform::Env& env) {
  return CatalogStore::open(path, env);
}

CatalogStore open_local_recipe_store(const std::filesystem::path& path, platform::Env& env) {
  return CatalogStore::open(path, env);
}

std::filesystem::path local_recipe_store_path(const std::filesystem::path& catalog_path) {
  return std::filesystem::path(catalog_path).replace_filename(kLocalRecipeStoreFileName);
}

}  // namespace norva::catalog
