/*
 * Supplies the catalog's own schema steps as SQL text that is built once and then shared. The
 * first request for the steps builds the list inside a function-local static; later requests,
 * including the one that fills the named module, view that same list. No database is touched here:
 * the steps are plain values for a caller to run in list order.
 */
#include "norva-catalog-store/src/migrations.hpp"

#include <vector>

#include "norva-error/src/no_destructor.hpp"

namespace norva::catalog {

namespace {

// The recipes step holds two statements, and the table has to come first because the index is
// built on it. That partial index lets a slot keep many versions but only one with active = 1, a
// rule publish_recipe_row has to work within.
std::vector<sqlite::MigrationStep> make_steps() {
  return {
      {"003_agents",
       {"CREATE TABLE IF NOT EXISTS agents (agent_id TEXT NOT NULL PRIMARY KEY,agent_key TEXT "
        "NOT NULL UNIQUE,label TEXT NOT NULL,description TEXT NOT NULL DEFAULT '',system_prompt "
        "TEXT NOT NULL DEFAULT '',version TEXT NOT NULL DEFAULT '1.0.0',active INTEGER NOT NULL "
        "DEFAULT 1,updated_at TEXT NOT NULL)"},
       {}},
      {"004_institution_memory",
       {"CREATE TABLE IF NOT EXISTS institution_memory (institution_id TEXT NOT NULL PRIMARY "
        "KEY,institution_name TEXT NOT NULL,memory_json TEXT NOT NULL,memory_version TEXT NOT "
        "NULL DEFAULT '1.0.0',active INTEGER NOT NULL DEFAULT 1,updated_at TEXT NOT NULL)"},
       {}},
      {"005_recipes",
       {"CREATE TABLE IF NOT EXISTS recipes (recipe_id TEXT NOT NULL PRIMARY KEY,institution_id "
        "TEXT NOT NULL,product_key TEXT NOT NULL,recipe_key TEXT NOT NULL,name TEXT NOT NULL "
        "DEFAULT '',version TEXT NOT NULL DEFAULT '1.0.0',bundle_json TEXT NOT NULL,sha256 TEXT "
        "NOT NULL DEFAULT '',active INTEGER NOT NULL DEFAULT 0,updated_at TEXT NOT NULL,UNIQUE "
        "(institution_id, product_key, recipe_key, version))",
        "CREATE UNIQUE INDEX IF NOT EXISTS recipes_one_active ON recipes (institution_id, "
        "product_key, recipe_key) WHERE active = 1"},
       {}},
      // Removes a table of earlier releases that no step of this schema creates.
      {"006_drop_rule_bundles", {"DROP TABLE IF EXISTS rule_bundles"}, {}},
      {"009_feedback_events",
       {"CREATE TABLE IF NOT EXISTS feedback_events (id INTEGER PRIMARY KEY AUTOINCREMENT,at "
        "TEXT NOT NULL,kind TEXT NOT NULL,assistant_id TEXT,plugin_key TEXT,skill "
        "TEXT,detail_json TEXT NOT NULL DEFAULT '{}')"},
       {}},
  };
}

}  // namespace

std::span<const sqlite::MigrationStep> catalog_schema_steps() {
  // The returned span points into this vector, so the vector must stay in place and unchanged for
  // as long as a caller may hold the span.
  static const norva::NoDestructor<std::vector<sqlite::MigrationStep>> steps(make_steps());
  return *steps;
}

CatalogSchemaModule catalog_schema_module() { return {"catalog", catalog_schema_steps()}; }

}  // namespace norva::catalog
