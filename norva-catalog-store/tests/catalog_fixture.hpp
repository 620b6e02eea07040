// A catalog file in a temporary folder.
#pragma once

#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/db_file.hpp"

namespace norva::catalog::testing {

// An earlier release's file: some base tables and a legacy migrations table of `rows` rows.
inline void write_legacy_file(sqlite::Connection db, int rows) {
  db.execute_batch(
      "CREATE TABLE settings (key TEXT NOT NULL PRIMARY KEY,value TEXT NOT NULL,updated_at TEXT "
      "NOT NULL,updated_by TEXT NOT NULL DEFAULT 'system');"
      "INSERT INTO settings VALUES ('k', 'v', 't', 'hq');"
      "CREATE TABLE schema_migrations (id INTEGER PRIMARY KEY, hash TEXT);");
  for (int i = 0; i < rows; ++i) db.execute("INSERT INTO schema_migrations (hash) VALUES (?1)", i);
}

class CatalogFileTest : public norva::testing::DbFileTest {
 protected:
  CatalogFileTest() : DbFileTest("catalog.norvadb") {}
};

}  // namespace norva::catalog::testing
