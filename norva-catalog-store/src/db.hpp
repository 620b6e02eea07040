// The catalog store: the owner of a catalog file (`catalog.norvadb`, or the local recipe store
// `local.norvadb` beside it, file.hpp) and the statements of the catalog's own tables.
//
// Ownership: a CatalogStore owns its CatalogFile, opened for the catalog's own schema module
// (migrations.hpp) and the modules of the other subsystems whose tables live in the file, which
// the opener hands in (the kit hands in every one of them, in a fixed list). The kit keeps each
// store for its life; dropping the store closes the file. The stores of the other modules borrow
// the file (file()) and run their own statements on it.
//
// Statements: every statement on the catalog's own tables is a method of the store, run under
// the file's lock on its connection: the reads of the HQ tables, recipe publishing and retiring,
// the feedback-event log, and the installation of a replica. Statement texts are fixed and every
// value is bound. Lists are read whole; a single-row read answers none when nothing matches and
// the first row when several do. A text column must hold valid UTF-8 text, an integer column an
// integer; any other stored value, and every SQLite failure, throws CatalogStoreError (Sqlite
// kind, "storage error: {}"), and nothing of a failed list is returned. A flag is true only for
// a stored 1.
//
// Threads: any thread may call any method; the file's (plain) mutex serialises the use of its
// connection, held once for each method.
//
// Errors: opening throws what CatalogFile::open throws (file.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-catalog-store/src/error.hpp"
#include "norva-catalog-store/src/file.hpp"
#include "norva-catalog-store/src/migrations.hpp"
#include "norva-catalog-store/src/rows.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/src/error.hpp"
#include "norva-sqlite/src/held_reads.hpp"

namespace norva::platform {
class Env;
}

namespace norva::catalog {

// The local recipe store's file name; it lies in the catalog file's folder.
inline constexpr std::string_view kLocalRecipeStoreFileName = "local.norvadb";

class CatalogStore {
 public:
  // Opens the file at `path` (created when missing) for the catalog's own module and `modules`.
  static CatalogStore open(const std::filesystem::path& path, platform::Env& env,
                           std::span<const CatalogSchemaModule> modules = {});

  CatalogStore(CatalogStore&&) noexcept;
  CatalogStore& operator=(CatalogStore&&) noexcept;
  ~CatalogStore();

  const std::filesystem::path& path() const noexcept { return file_.path(); }
  CatalogMigrationOutcome migration_outcome() const noexcept { return file_.migration_outcome(); }
  // The file, for the stores of the other modules. Thread-safe.
  CatalogFile& file() noexcept { return file_; }

  // ---- lists ----
  std::vector<CatalogSetting> list_catalog_settings() EXCLUDES(file_.mutex());  // by key
  std::vector<CatalogAgent> list_active_agents() EXCLUDES(file_.mutex());       // by agent key
  std::vector<CatalogProduct> list_active_products() EXCLUDES(file_.mutex());   // by label
  // Every product's, by sort order, then label.
  std::vector<Workflow> list_active_workflows() EXCLUDES(file_.mutex());
  std::vector<Taxonomy> list_active_taxonomies() EXCLUDES(file_.mutex());  // by name
  // Inactive terms included; by sort order, then label.
  std::vector<TaxonomyTerm> list_taxonomy_terms(std::string_view taxonomy_id)
      EXCLUDES(file_.mutex());
  // Active schemas: of one category by label, or all by category, then label.
  std::vector<ExtractionSchema> list_extraction_schemas(std::optional<std::string_view> category)
      EXCLUDES(file_.mutex());
  std::vector<ReportTemplate> list_active_report_templates() EXCLUDES(file_.mutex());  // by label
  // By institution id, then product id.
  std::vector<InstitutionProductConfig> list_active_institution_product_configs()
      EXCLUDES(file_.mutex());
  std::vector<CatalogRecipe> list_active_recipes() EXCLUDES(file_.mutex());  // by name, then key
  // Every stored row of the key and version, active or not, by institution id, then product key.
  std::vector<CatalogRecipe> get_recipe_by_key(std::string_view recipe_key,
                                               std::string_view version) EXCLUDES(file_.mutex());
  // The distinct slots that store the key, by institution id, then product key.
  std::vector<RecipeScope> recipe_key_scopes(std::string_view recipe_key) EXCLUDES(file_.mutex());
  std::vector<StoredFeedbackEvent> list_feedback_events() EXCLUDES(file_.mutex());  // oldest first

  // ---- single rows ----
  std::optional<CatalogSetting> read_catalog_setting(std::string_view key) EXCLUDES(file_.mutex());
  // Until the answer is destroyed, read_catalog_setting on the calling thread reads each key
  // from the file once and then answers what it read; the keys read under the holds before
  // start out read, in one read transaction. Replacing the HQ tables (from any thread) lets go
  // of what is held; other connections' writes made meanwhile are not seen by those reads
  // (sqlite::HeldReads). For a call that reads the same settings many times, made on the thread
  // that runs it.
  using HeldSettings = sqlite::HeldReads<CatalogSetting>::Scope;
  std::unique_ptr<HeldSettings> hold_settings() EXCLUDES(file_.mutex());
  // Products, workflows, taxonomies, schemas and templates are found active or not.
  std::optional<CatalogProduct> get_product_by_id(std::string_view product_id)
      EXCLUDES(file_.mutex());
  std::optional<CatalogProduct> find_product_by_key(std::string_view product_key)
      EXCLUDES(file_.mutex());
  std::optional<std::string> get_product_key_by_id(std::string_view product_id)
      EXCLUDES(file_.mutex());
  std::optional<Workflow> get_workflow_by_id(std::string_view workflow_id) EXCLUDES(file_.mutex());
  std::optional<Workflow> get_workflow_by_key(std::string_view product_id,
                                              std::string_view workflow_key)
      EXCLUDES(file_.mutex());
  std::optional<Taxonomy> get_taxonomy_by_id(std::string_view taxonomy_id) EXCLUDES(file_.mutex());
  std::optional<ExtractionSchema> get_extraction_schema(std::string_view schema_id)
      EXCLUDES(file_.mutex());
  std::optional<ReportTemplate> get_report_template(std::string_view template_id)
      EXCLUDES(file_.mutex());
  // Active configurations only.
  std::optional<InstitutionProductConfig> get_institution_product_config(
      std::string_view institution_id, std::string_view product_id) EXCLUDES(file_.mutex());
  // The active configuration with the smallest product id.
  std::optional<InstitutionProductConfig> get_institution_config_any_product(
      std::string_view institution_id) EXCLUDES(file_.mutex());
  // The active memory document's JSON text.
  std::optional<std::string> get_institution_memory(std::string_view institution_id)
      EXCLUDES(file_.mutex());

  // ---- writes ----
  // In one write transaction: every stored version of the recipe's slot becomes inactive, then
  // this version is inserted active, or (a version already stored) overwritten and reactivated,
  // stamped with the current time. On failure nothing changes: the active version stays.
  void publish_recipe_row(const PreparedRecipe& recipe) EXCLUDES(file_.mutex());
  // Sets the slot's active row inactive; answers the rows changed.
  int64_t deactivate_recipe(std::string_view institution_id, std::string_view product_key,
                            std::string_view recipe_key) EXCLUDES(file_.mutex());
  // Deletes every version of the slot; answers the rows deleted.
  int64_t delete_recipe_row(std::string_view institution_id, std::string_view product_key,
                            std::string_view recipe_key) EXCLUDES(file_.mutex());
  // In one write transaction: the slots that store the key (only those of the institution and
  // product when given); when exactly one is left, its active row becomes inactive
  // (`delete_rows`: every version of it is deleted). Answers what was found and changed.
  RecipeRetirement retire_recipe(std::string_view recipe_key,
                                 std::optional<std::string_view> institution_id,
                                 std::optional<std::string_view> product_key, bool delete_rows)
      EXCLUDES(file_.mutex());

  // Appends an event stamped with the current UTC time; absent texts are stored as NULL.
  void insert_feedback_event(std::string_view kind, const std::optional<std::string>& assistant_id,
                             const std::optional<std::string>& plugin_key,
                             const std::optional<std::string>& skill, std::string_view detail_json)
      EXCLUDES(file_.mutex());
  // Answers the rows deleted; their ids are never used again.
  int64_t clear_feedback_events() EXCLUDES(file_.mutex());

  // In one write transaction: empties the HQ tables (settings, taxonomies and their terms,
  // extraction schemas, report templates, products, workflows, institution product
  // configurations, agents, institution memory, recipes) and refills each from the same table
  // of `source`, each value with its own storage class; a table `source` lacks is left empty.
  // A row that breaks a foreign key or a constraint fails the whole replacement, and the store
  // keeps exactly what it had. The local tables are untouched.
  CatalogInstallCounts replace_hq_tables(sqlite::Connection& source) EXCLUDES(file_.mutex());

 private:
  explicit CatalogStore(CatalogFile file);

  // Each method holds the file's lock once, for its whole length.
  CatalogFile file_;
  sqlite::HeldReads<CatalogSetting> held_settings_;
};

// Inserts every row of `table` in `source` into the same table of `destination` (inside the
// caller's transaction there), the listed columns only, each value with its own storage class.
// A table the source lacks copies nothing. Answers the rows copied. `table` and `columns` must
// be the program's own names, never outside text (they are written into the statements).
int64_t copy_table_rows(sqlite::Connection& source, sqlite::Connection& destination,
                        std::string_view table, std::span<const std::string_view> columns);

// The HQ catalog at `path`, with the tables of `modules` beside the catalog's own.
CatalogStore open_catalog_store(const std::filesystem::path& path, platform::Env& env,
                                std::span<const CatalogSchemaModule> modules = {});
// The local recipe store at `path` (same schema and opening as the catalog).
CatalogStore open_local_recipe_store(const std::filesystem::path& path, platform::Env& env,
                                     std::span<const CatalogSchemaModule> modules = {});

// Where the local recipe store of a catalog file lies: the catalog path with its last component
// replaced by "local.norvadb", whatever the catalog file is called.
std::filesystem::path local_recipe_store_path(const std::filesystem::path& catalog_path);

}  // namespace norva::catalog
