// An opened store of the catalog schema: the HQ catalog `catalog.norvadb`, or the local recipe
// store `local.norvadb` that lies beside it.
//
// Ownership: a CatalogStore owns one read-write connection (5000 ms busy timeout, foreign keys
// enforced, WAL journal when the file allows it), opened after the migrations ran on a
// connection of their own, so the store never sees a half-migrated schema. The kit keeps each
// store for its life; dropping the store closes the connection.
//
// Statements: every statement of the catalog schema is a method of the store, run under the
// store's lock on its connection: the reads of the HQ tables, recipe publishing and retiring,
// the feedback-event log, and the installation of a replica. Statement texts are fixed and every
// value is bound. Lists are read whole; a single-row read answers none when nothing matches and
// the first row when several do. A text column must hold valid UTF-8 text, an integer column an
// integer; any other stored value, and every SQLite failure, throws CatalogStoreError (Sqlite
// kind, "storage error: {}"), and nothing of a failed list is returned. A flag is true only for
// a stored 1.
//
// Threads: any thread may call any method; the store's (plain) mutex serialises the use of its
// connection, held once for each method.
//
// Errors: opening throws CatalogStoreError: the Migration kind when the migration run failed,
// the Sqlite kind when the store's connection cannot be opened or set up. A failed switch to
// WAL is no error: the store then works in the journal mode the file has.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-catalog-store/src/error.hpp"
#include "norva-catalog-store/src/migrations.hpp"
#include "norva-catalog-store/src/rows.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/src/error.hpp"

namespace norva::platform {
class Env;
}

namespace norva::catalog {

// The local recipe store's file name; it lies in the catalog file's folder.
inline constexpr std::string_view kLocalRecipeStoreFileName = "local.norvadb";

class CatalogStore {
 public:
  // Migrates the file at `path` (created when missing), then opens the store's connection.
  static CatalogStore open(const std::filesystem::path& path, platform::Env& env);

  CatalogStore(CatalogStore&&) noexcept;
  CatalogStore& operator=(CatalogStore&&) noexcept;
  ~CatalogStore();

  const std::filesystem::path& path() const noexcept { return path_; }
  CatalogMigrationOutcome migration_outcome() const noexcept { return outcome_; }

  // ---- lists ----
  std::vector<CatalogSetting> list_catalog_settings() EXCLUDES(mutex_);  // by key
  std::vector<CatalogAgent> list_active_agents() EXCLUDES(mutex_);       // by agent key
  std::vector<CatalogProduct> list_active_products() EXCLUDES(mutex_);   // by label
  // Every product's, by sort order, then label.
  std::vector<Workflow> list_active_workflows() EXCLUDES(mutex_);
  std::vector<Taxonomy> list_active_taxonomies() EXCLUDES(mutex_);  // by name
  // Inactive terms included; by sort order, then label.
  std::vector<TaxonomyTerm> list_taxonomy_terms(std::string_view taxonomy_id) EXCLUDES(mutex_);
  // Active schemas: of one category by label, or all by category, then label.
  std::vector<ExtractionSchema> list_extraction_schemas(std::optional<std::string_view> category)
      EXCLUDES(mutex_);
  std::vector<ReportTemplate> list_active_report_templates() EXCLUDES(mutex_);  // by label
  // By institution id, then product id.
  std::vector<InstitutionProductConfig> list_active_institution_product_configs() EXCLUDES(mutex_);
  std::vector<CatalogRecipe> list_active_recipes() EXCLUDES(mutex_);  // by name, then key
  // Every stored row of the key and version, active or not, by institution id, then product key.
  std::vector<CatalogRecipe> get_recipe_by_key(std::string_view recipe_key,
                                               std::string_view version) EXCLUDES(mutex_);
  // The distinct slots that store the key, by institution id, then product key.
  std::vector<RecipeScope> recipe_key_scopes(std::string_view recipe_key) EXCLUDES(mutex_);
  std::vector<StoredFeedbackEvent> list_feedback_events() EXCLUDES(mutex_);  // oldest first

  // ---- single rows ----
  std::optional<CatalogSetting> read_catalog_setting(std::string_view key) EXCLUDES(mutex_);
  // Products, workflows, taxonomies, schemas and templates are found active or not.
  std::optional<CatalogProduct> get_product_by_id(std::string_view product_id) EXCLUDES(mutex_);
  std::optional<CatalogProduct> find_product_by_key(std::string_view product_key) EXCLUDES(mutex_);
  std::optional<std::string> get_product_key_by_id(std::string_view product_id) EXCLUDES(mutex_);
  std::optional<Workflow> get_workflow_by_id(std::string_view workflow_id) EXCLUDES(mutex_);
  std::optional<Workflow> get_workflow_by_key(std::string_view product_id,
                                              std::string_view workflow_key) EXCLUDES(mutex_);
  std::optional<Taxonomy> get_taxonomy_by_id(std::string_view taxonomy_id) EXCLUDES(mutex_);
  std::optional<ExtractionSchema> get_extraction_schema(std::string_view schema_id)
      EXCLUDES(mutex_);
  std::optional<ReportTemplate> get_report_template(std::string_view template_id) EXCLUDES(mutex_);
  // Active configurations only.
  std::optional<InstitutionProductConfig> get_institution_product_config(
      std::string_view institution_id, std::string_view product_id) EXCLUDES(mutex_);
  // The active configuration with the smallest product id.
  std::optional<InstitutionProductConfig> get_institution_config_any_product(
      std::string_view institution_id) EXCLUDES(mutex_);
  // The active memory document's JSON text.
  std::optional<std::string> get_institution_memory(std::string_view institution_id)
      EXCLUDES(mutex_);

  // ---- writes ----
  // In one write transaction: every stored version of the recipe's slot becomes inactive, then
  // this version is inserted active, or (a version already stored) overwritten and reactivated,
  // stamped with the current time. On failure nothing changes: the active version stays.
  void publish_recipe_row(const PreparedRecipe& recipe) EXCLUDES(mutex_);
  // Sets the slot's active row inactive; answers the rows changed.
  int64_t deactivate_recipe(std::string_view institution_id, std::string_view product_key,
                            std::string_view recipe_key) EXCLUDES(mutex_);
  // Deletes every version of the slot; answers the rows deleted.
  int64_t delete_recipe_row(std::string_view institution_id, std::string_view product_key,
                            std::string_view recipe_key) EXCLUDES(mutex_);
  // In one write transaction: the slots that store the key (only those of the institution and
  // product when given); when exactly one is left, its active row becomes inactive
  // (`delete_rows`: every version of it is deleted). Answers what was found and changed.
  RecipeRetirement retire_recipe(std::string_view recipe_key,
                                 std::optional<std::string_view> institution_id,
                                 std::optional<std::string_view> product_key, bool delete_rows)
      EXCLUDES(mutex_);

  // Appends an event stamped with the current UTC time; absent texts are stored as NULL.
  void insert_feedback_event(std::string_view kind, const std::optional<std::string>& assistant_id,
                             const std::optional<std::string>& plugin_key,
                             const std::optional<std::string>& skill, std::string_view detail_json)
      EXCLUDES(mutex_);
  // Answers the rows deleted; their ids are never used again.
  int64_t clear_feedback_events() EXCLUDES(mutex_);

  // In one write transaction: empties the HQ tables (settings, taxonomies and their terms,
  // extraction schemas, report templates, products, workflows, institution product
  // configurations, agents, institution memory, recipes) and refills each from the same table
  // of `source`, each value with its own storage class; a table `source` lacks is left empty.
  // A row that breaks a foreign key or a constraint fails the whole replacement, and the store
  // keeps exactly what it had. The local tables are untouched.
  CatalogInstallCounts replace_hq_tables(sqlite::Connection& source) EXCLUDES(mutex_);

  // Runs `f(connection)` with the store's mutex held; answers what `f` answers. For tests and
  // benchmarks that seed rows the store has no statement for, and for the stores of other
  // subsystems whose tables live in this file (the institution memory's, in norva-memory); the
  // catalog's own statements are the methods above. `f` must not call back into the store.
  template <class F>
  decltype(auto) with_connection(F&& f) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    return std::forward<F>(f)(connection_);
  }

 private:
  CatalogStore(std::filesystem::path path, sqlite::Connection connection,
               CatalogMigrationOutcome outcome);

  // The connection, to the holder of the lock: a method takes it once, under its lock, and
  // hands it to the statements it runs.
  sqlite::Connection& locked_connection() REQUIRES(mutex_) { return connection_; }

  std::filesystem::path path_;
  // Serialises every use of the connection; each method holds it once, for its whole length.
  Mutex mutex_;
  sqlite::Connection connection_ GUARDED_BY(mutex_);
  CatalogMigrationOutcome outcome_;
};

// Inserts every row of `table` in `source` into the same table of `destination` (inside the
// caller's transaction there), the listed columns only, each value with its own storage class.
// A table the source lacks copies nothing. Answers the rows copied. `table` and `columns` must
// be the program's own names, never outside text (they are written into the statements).
int64_t copy_table_rows(sqlite::Connection& source, sqlite::Connection& destination,
                        std::string_view table, std::span<const std::string_view> columns);

// ---- row readers of other subsystems' statements on the catalog file ----

// Reads the current row of a statement selecting id, name, icon, tint, instructions,
// base_agent_key, pinned_notebook_id, revision, created_at, updated_at, plugin_key, theme_json,
// icon_png in this order.
UserAssistantRow read_user_assistant_row(const sqlite::Statement& row);
// Steps through every row of such a statement.
std::vector<UserAssistantRow> load_user_assistants(sqlite::Statement& statement);
// Reads the current row of a statement selecting key, name, version, sha256, path, trust,
// signer_key_id, installed_at in this order.
PluginRow read_plugin_row(const sqlite::Statement& row);

// Runs `body` on the store's connection under its lock (with_connection), a SQLite failure
// becoming the store's storage error: the statements of other subsystems whose tables live in
// the catalog file run through it.
template <class Body>
decltype(auto) on_catalog(CatalogStore& catalog, Body&& body) {
  return catalog.with_connection([&](sqlite::Connection& db) -> decltype(auto) {
    return sqlite::rethrow_sqlite_as(
        [](const sqlite::SqliteError& error, std::exception_ptr cause) {
          return CatalogStoreError::sqlite(error, std::move(cause));
        },
        [&]() -> decltype(auto) { return body(db); });
  });
}

// The HQ catalog at `path`.
CatalogStore open_catalog_store(const std::filesystem::path& path, platform::Env& env);
// The local recipe store at `path` (same schema and opening as the catalog).
CatalogStore open_local_recipe_store(const std::filesystem::path& path, platform::Env& env);

// Where the local recipe store of a catalog file lies: the catalog path with its last component
// replaced by "local.norvadb", whatever the catalog file is called.
std::filesystem::path local_recipe_store_path(const std::filesystem::path& catalog_path);

}  // namespace norva::catalog
