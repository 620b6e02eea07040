// The catalog's own schema module: the tables of the HQ catalog and of recipe publishing that
// follow the base step ("001_initial_catalog_schema", file.hpp), and the feedback-event log.
//
// Its steps are "003_agents", "004_institution_memory", "005_recipes", "006_drop_rule_bundles"
// (removes a table of earlier releases that no step creates) and "009_feedback_events". The
// other numbers belong to the modules of the user assistants, the installed plugins and the
// institution memory, kept in their own stores.
#pragma once

#include <span>

#include "norva-catalog-store/src/file.hpp"
#include "norva-sqlite/src/migrations.hpp"

namespace norva::catalog {

// The module's steps, in the order they run.
std::span<const sqlite::MigrationStep> catalog_schema_steps();
CatalogSchemaModule catalog_schema_module();

}  // namespace norva::catalog
