// An opened store of the catalog schema: the HQ catalog `catalog.norvadb`, or the local recipe
// store `local.norvadb` that lies beside it.
//
// Ownership: a CatalogStore owns one read-write connection (5000 ms busy timeout, foreign keys
// enforced, WAL journal when the file allows it), opened after the migrations ran on a
// connection of their own, so the store never sees a half-migrated schema. The kit keeps each
// store for its life; dropping the store closes the connection.
//
// Threads: not safe for concurrent use; the kit's state lock serialises every use of it.
//
// Errors: opening throws CatalogStoreError: the Migration kind when the migration run failed,
// the Sqlite kind when the store's connection cannot be opened or set up. A failed switch to
// WAL is no error: the store then works in the journal mode the file has.
#pragma once

#include <filesystem>

#include "norva-catalog-store/src/error.hpp"
#include "norva-catalog-store/src/migrations.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/src/guarded.hpp"

namespace norva::catalog {

// The local recipe store's file name; it lies in the catalog file's folder.
inline constexpr std::string_view kLocalRecipeStoreFileName = "local.norvadb";

class CatalogStore {
 public:
  // Migrates the file at `path` (created when missing), then opens the store's connection.
  static CatalogStore open(const std::filesystem::path& path);

  CatalogStore(CatalogStore&&) noexcept;
  CatalogStore& operator=(CatalogStore&&) noexcept;
  ~CatalogStore();

  const std::filesystem::path& path() const noexcept { return path_; }
  CatalogMigrationOutcome migration_outcome() const noexcept { return outcome_; }
  // Runs `f(connection)` with the store's mutex held (one caller at a time); answers what `f`
  // answers. `f` must not call back into the store.
  template <class F>
  decltype(auto) with_connection(F&& f) {
    return connection_.with(std::forward<F>(f));
  }

 private:
  CatalogStore(std::filesystem::path path, sqlite::Connection connection,
               CatalogMigrationOutcome outcome);

  std::filesystem::path path_;
  sqlite::GuardedConnection connection_;
  CatalogMigrationOutcome outcome_;
};

// The HQ catalog at `path`.
CatalogStore open_catalog_store(const std::filesystem::path& path);
// The local recipe store at `path` (same schema and opening as the catalog).
CatalogStore open_local_recipe_store(const std::filesystem::path& path);

// Where the local recipe store of a catalog file lies: the catalog path with its last component
// replaced by "local.norvadb", whatever the catalog file is called.
std::filesystem::path local_recipe_store_path(const std::filesystem::path& catalog_path);

}  // namespace norva::catalog
