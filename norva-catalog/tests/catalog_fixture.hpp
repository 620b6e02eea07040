// A temporary workspace folder with an HQ catalog and a local recipe store, both real files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog/src/catalog.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::catalog::testing {

// One row of every HQ table, the rows that name others after the rows they name.
inline constexpr std::string_view kHqRows =
    "INSERT INTO settings (key, value, updated_at, updated_by) VALUES ('b', 'two', 't1', 'hq'),"
    " ('a', 'one', 't1', 'system');"
    "INSERT INTO taxonomies (id, name, scope, updated_at) VALUES ('tx', 'Documents', 'global', "
    "'t1');"
    "INSERT INTO taxonomy_terms (id, taxonomy_id, label, aliases) VALUES ('t1', 'tx', 'Paystub',"
    " '[\"a\",3]');"
    "INSERT INTO products (product_id, product_key, label, updated_at) VALUES ('p1', 'auto',"
    " 'Auto', 't1');"
    "INSERT INTO workflows (workflow_id, product_id, workflow_key, label, config, updated_at)"
    " VALUES ('w1', 'p1', 'intake', 'Intake', '{\"x\":1}', 't1');"
    "INSERT INTO institution_product_configs (institution_id, product_id, institution_name,"
    " config, updated_at) VALUES ('cu1', 'p1', 'First CU', '{\"k\":true}', 't1');"
    "INSERT INTO extraction_schemas (schema_id, category, label, schema_json, updated_at) VALUES"
    " ('s1', 'income', 'Paystub', '{}', 't1');"
    "INSERT INTO report_templates (template_id, label, content, updated_at) VALUES ('r1',"
    " 'Summary', '# {{x}}', 't1');"
    "INSERT INTO agents (agent_id, agent_key, label, updated_at) VALUES ('a1', 'image-studio',"
    " 'Images', 't1');"
    "INSERT INTO institution_memory (institution_id, institution_name, memory_json, updated_at)"
    " VALUES ('cu1', 'First CU', '{}', 't1');"
    "INSERT INTO recipes (recipe_id, institution_id, product_key, recipe_key, name, bundle_json,"
    " active, updated_at) VALUES ('hq:1', '*ALL', '*ALL', 'k', 'K', '{}', 1, 't1');";

// Test fixture base that gives each test its own folder, two stores and a service over them.
// Members are built in the order they are declared, so the folder exists before the stores open
// files in it. They are destroyed in reverse, so the service goes before the stores it points to,
// and the stores go before the folder.
class CatalogTest : public ::testing::Test {
 protected:
  norva::testing::TempDir dir;
  CatalogStore hq = open_catalog_store(dir.path() / "catalog.norvadb", platform::default_env());
  CatalogStore local =
      open_local_recipe_store(dir.path() / "local.norvadb", platform::default_env());
  CatalogService service{&hq, &local};

  // Runs raw SQL past the store's own methods, which lets a test plant rows those methods might
  // not write. One call may hold several statements, each ended by a semicolon.
  static void run(CatalogStore& store, std::string_view sql) {
    store.file().with_connection([&](sqlite::Connection& db) { db.execute_batch(sql); });
  }

  // A replica file of the catalog schema with `sql`, then `more`, run on it.
  std::filesystem::path replica(const std::string& name, std::string_view sql,
                                std::string_view more = {}) {
    // Only the path leaves this function. The store is a local that is destroyed on return, so a
    // test hands the file on by name and shares no connection with it.
    const std::filesystem::path path = dir.path() / name;
    CatalogStore made = open_catalog_store(path, platform::default_env());
    run(made, sql);
    if (!more.empty()) run(made, more);
    return path;
  }

  // Every row of every table of the store, as text: two equal dumps are the same content.
  static std::string dump(CatalogStore& store) {
    // The text built inside the callback is passed out as the result of with_connection.
    return store.file().with_connection([](sqlite::Connection& db) {
      std::string out;
      // Sorting by name fixes the order of the tables, so the text does not depend on the order in
      // which they were created.
      std::vector<std::string> tables =
          db.query_rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
                        [](const sqlite::Statement& s) { return s.text(0); });
      for (const std::string& table : tables) {
        out += "# " + table + "\n";
        // A table name cannot be a bound parameter, so it is joined into the text. Sorting by
        // rowid makes the row order repeatable and needs tables that have a rowid.
        sqlite::Statement s = db.prepare("SELECT * FROM " + table + " ORDER BY rowid");
        while (s.step()) {
          for (int i = 0; i < s.column_count(); ++i) {
            // Text is quoted and other values are not, so a NULL differs from the text 'NULL' and
            // the number 1 differs from the text '1'. A row holding the text a and then a NULL
            // becomes 'a'|NULL| in the dump.
            std::visit(
                [&](const auto& v) {
                  using V = std::decay_t<decltype(v)>;
                  if constexpr (std::is_same_v<V, std::nullptr_t>)
                    out += "NULL";
                  else if constexpr (std::is_same_v<V, std::string>)
                    out += "'" + v + "'";
                  else if constexpr (std::is_same_v<V, std::vector<uint8_t>>)
                    out += "blob";
                  else
                    out += std::to_string(v);
                },
                s.value(i));
            out += "|";
          }
          out += "\n";
        }
      }
      return out;
    });
  }
};

}  // namespace norva::catalog::testing
