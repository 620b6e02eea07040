#include "norva-catalog/src/install.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <string>

namespace norva::catalog {

namespace {

CatalogStoreError storage_error(int code, const std::string& message) {
  return CatalogStoreError::sqlite(sqlite::SqliteError(code, message), nullptr);
}

sqlite::Connection open_replica(const std::filesystem::path& replica) {
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(replica, ec);
  if (ec || !std::filesystem::is_regular_file(path, ec)) {
    throw storage_error(SQLITE_CANTOPEN,
                        fmt::format("the replica {} is not a readable file", replica.string()));
  }
  try {
    // Read-write without creating, as any database is opened; an absolute path is never a URI.
    sqlite::OpenOptions options;
    options.mode = sqlite::OpenMode::ReadWrite;
    options.statement_cache_capacity = 4;
    return sqlite::Connection::open(path.string(), options);
  } catch (const sqlite::SqliteError& error) {
    throw CatalogStoreError::sqlite(error, std::current_exception());
  }
}

}  // namespace

CatalogInstallCounts install_catalog(CatalogStore& catalog, const std::filesystem::path& replica) {
  sqlite::Connection source = open_replica(replica);
  try {
    // Fold a replica left in WAL mode into its main file; the outcome does not matter.
    source.prepare("PRAGMA wal_checkpoint(TRUNCATE)").finish();
  } catch (const sqlite::SqliteError&) {
  }
  return catalog.replace_hq_tables(source);
}

}  // namespace norva::catalog
