// The statements of the catalog schema: the reads of the HQ tables, recipe publishing and
// retiring, the feedback-event log, the row copy of an installation, and the row readers that
// the user-assistant and plugin statements share.
//
// Each function runs on the connection it is given (a CatalogStore's, inside with_connection,
// or an installation's) on the caller's thread; statement texts are fixed and every value is
// bound. Lists are read whole; a single-row read answers none when nothing matches and the
// first row when several do. A text column must hold valid UTF-8 text, an integer column an
// integer; any other stored value, and every SQLite failure, throws CatalogStoreError (Sqlite
// kind, "storage error: {}"), and nothing of a failed list is returned. A flag is true only for
// a stored 1.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-catalog-store/src/error.hpp"
#include "norva-catalog/src/records.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::catalog {

// ---- lists -----------------------------------------------------------------------------------

std::vector<CatalogSetting> list_catalog_settings(sqlite::Connection& db);  // by key
std::vector<CatalogAgent> list_active_agents(sqlite::Connection& db);       // by agent key
std::vector<CatalogProduct> list_active_products(sqlite::Connection& db);   // by label
// Every product's, by sort order, then label.
std::vector<Workflow> list_active_workflows(sqlite::Connection& db);
std::vector<Taxonomy> list_active_taxonomies(sqlite::Connection& db);  // by name
// Inactive terms included; by sort order, then label.
std::vector<TaxonomyTerm> list_taxonomy_terms(sqlite::Connection& db, std::string_view taxonomy_id);
// Active schemas: of one category by label, or all by category, then label.
std::vector<ExtractionSchema> list_extraction_schemas(sqlite::Connection& db,
                                                      std::optional<std::string_view> category);
std::vector<ReportTemplate> list_active_report_templates(sqlite::Connection& db);  // by label
// By institution id, then product id.
std::vector<InstitutionProductConfig> list_active_institution_product_configs(
    sqlite::Connection& db);
std::vector<CatalogRecipe> list_active_recipes(sqlite::Connection& db);  // by name, then key
// Every stored row of the key and version, active or not, by institution id, then product key.
std::vector<CatalogRecipe> get_recipe_by_key(sqlite::Connection& db, std::string_view recipe_key,
                                             std::string_view version);
// The distinct slots that store the key, by institution id, then product key.
std::vector<RecipeScope> recipe_key_scopes(sqlite::Connection& db, std::string_view recipe_key);
std::vector<StoredFeedbackEvent> list_feedback_events(sqlite::Connection& db);  // oldest first

// ---- single rows -------------------------------------------------------------------------------

std::optional<CatalogSetting> read_catalog_setting(sqlite::Connection& db, std::string_view key);
// Products, workflows, taxonomies, schemas and templates are found active or not.
std::optional<CatalogProduct> get_product_by_id(sqlite::Connection& db,
                                                std::string_view product_id);
std::optional<CatalogProduct> find_product_by_key(sqlite::Connection& db,
                                                  std::string_view product_key);
std::optional<std::string> get_product_key_by_id(sqlite::Connection& db,
                                                 std::string_view product_id);
std::optional<Workflow> get_workflow_by_id(sqlite::Connection& db, std::string_view workflow_id);
std::optional<Workflow> get_workflow_by_key(sqlite::Connection& db, std::string_view product_id,
                                            std::string_view workflow_key);
std::optional<Taxonomy> get_taxonomy_by_id(sqlite::Connection& db, std::string_view taxonomy_id);
std::optional<ExtractionSchema> get_extraction_schema(sqlite::Connection& db,
                                                      std::string_view schema_id);
std::optional<ReportTemplate> get_report_template(sqlite::Connection& db,
                                                  std::string_view template_id);
// Active configurations only.
std::optional<InstitutionProductConfig> get_institution_product_config(
    sqlite::Connection& db, std::string_view institution_id, std::string_view product_id);
// The active configuration with the smallest product id.
std::optional<InstitutionProductConfig> get_institution_config_any_product(
    sqlite::Connection& db, std::string_view institution_id);
// The active memory document's JSON text.
std::optional<std::string> get_institution_memory(sqlite::Connection& db,
                                                  std::string_view institution_id);

// ---- writes ----------------------------------------------------------------------------------

// In one write transaction: every stored version of the recipe's slot becomes inactive, then
// this version is inserted active, or (a version already stored) overwritten and reactivated,
// stamped with the current time. On failure nothing changes: the active version stays.
void publish_recipe_row(sqlite::Connection& db, const PreparedRecipe& recipe);
// Sets the slot's active row inactive; answers the rows changed.
int64_t deactivate_recipe(sqlite::Connection& db, std::string_view institution_id,
                          std::string_view product_key, std::string_view recipe_key);
// Deletes every version of the slot; answers the rows deleted.
int64_t delete_recipe_row(sqlite::Connection& db, std::string_view institution_id,
                          std::string_view product_key, std::string_view recipe_key);

// Appends an event stamped with the current UTC time; absent texts are stored as NULL.
void insert_feedback_event(sqlite::Connection& db, std::string_view kind,
                           const std::optional<std::string>& assistant_id,
                           const std::optional<std::string>& plugin_key,
                           const std::optional<std::string>& skill, std::string_view detail_json);
// Answers the rows deleted; their ids are never used again.
int64_t clear_feedback_events(sqlite::Connection& db);

// Inserts every row of `table` in `source` into the same table of `destination` (inside the
// caller's transaction there), the listed columns only, each value with its own storage class.
// A table the source lacks copies nothing. Answers the rows copied. `table` and `columns` must
// be the program's own names, never outside text (they are written into the statements).
int64_t copy_table_rows(sqlite::Connection& source, sqlite::Connection& destination,
                        std::string_view table, std::span<const std::string_view> columns);

// ---- row readers of other subsystems' statements ---------------------------------------------

// Reads the current row of a statement selecting id, name, icon, tint, instructions,
// base_agent_key, pinned_notebook_id, revision, created_at, updated_at, plugin_key, theme_json,
// icon_png in this order.
UserAssistantRow read_user_assistant_row(const sqlite::Statement& row);
// Steps through every row of such a statement.
std::vector<UserAssistantRow> load_user_assistants(sqlite::Statement& statement);
// Reads the current row of a statement selecting key, name, version, sha256, path, trust,
// signer_key_id, installed_at in this order.
PluginRow read_plugin_row(const sqlite::Statement& row);

}  // namespace norva::catalog
