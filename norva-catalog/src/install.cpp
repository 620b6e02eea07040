#include "norva-catalog/src/install.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <string_view>

#include "norva-catalog/src/queries.hpp"
#include "norva-sqlite/src/transaction.hpp"

namespace norva::catalog {

namespace {

// A table of the HQ catalog, the columns an installation copies, and where its count goes.
struct InstalledTable {
  std::string_view name;
  std::span<const std::string_view> columns;
  int64_t CatalogInstallCounts::*count;
};

constexpr std::string_view kSettings[] = {"key", "value", "updated_at", "updated_by"};
constexpr std::string_view kTaxonomies[] = {"id",      "name",   "scope",
                                            "version", "active", "updated_at"};
constexpr std::string_view kExtractionSchemas[] = {
    "schema_id",     "category", "label",   "description", "schema_json",
    "system_prompt", "guidance", "version", "active",      "updated_at"};
constexpr std::string_view kReportTemplates[] = {"template_id", "label",  "description", "content",
                                                 "version",     "active", "updated_at"};
// latest_bundle_version and latest_bundle_hash are not copied.
constexpr std::string_view kProducts[] = {
    "product_id",          "product_key", "label",     "extraction_schema_ids",
    "report_template_ids", "active",      "updated_at"};
constexpr std::string_view kTaxonomyTerms[] = {"id",          "taxonomy_id", "label",
                                               "aliases",     "parent_id",   "category",
                                               "description", "sort_order",  "active"};
constexpr std::string_view kWorkflows[] = {
    "workflow_id", "product_id", "workflow_key", "label",           "sort_order",
    "active",      "version",    "config",       "output_contract", "updated_at"};
constexpr std::string_view kInstitutionProductConfigs[] = {
    "institution_id", "product_id",  "institution_name", "config",
    "config_version", "config_hash", "active",           "updated_at"};
constexpr std::string_view kAgents[] = {"agent_id",      "agent_key", "label",  "description",
                                        "system_prompt", "version",   "active", "updated_at"};
constexpr std::string_view kInstitutionMemory[] = {
    "institution_id", "institution_name", "memory_json", "memory_version", "active", "updated_at"};
constexpr std::string_view kRecipes[] = {"recipe_id", "institution_id", "product_key", "recipe_key",
                                         "name",      "version",        "bundle_json", "sha256",
                                         "active",    "updated_at"};

// Copy order: rows that are named (taxonomies, products) before the rows that name them.
constexpr InstalledTable kCopyOrder[] = {
    {"settings", kSettings, &CatalogInstallCounts::settings},
    {"taxonomies", kTaxonomies, &CatalogInstallCounts::taxonomies},
    {"extraction_schemas", kExtractionSchemas, &CatalogInstallCounts::extraction_schemas},
    {"report_templates", kReportTemplates, &CatalogInstallCounts::report_templates},
    {"products", kProducts, &CatalogInstallCounts::products},
    {"taxonomy_terms", kTaxonomyTerms, &CatalogInstallCounts::taxonomy_terms},
    {"workflows", kWorkflows, &CatalogInstallCounts::workflows},
    {"institution_product_configs", kInstitutionProductConfigs,
     &CatalogInstallCounts::institution_product_configs},
    {"agents", kAgents, &CatalogInstallCounts::agents},
    {"institution_memory", kInstitutionMemory, &CatalogInstallCounts::institution_memory},
    {"recipes", kRecipes, &CatalogInstallCounts::recipes},
};

// Emptying order: rows that name others before the rows they name, so the foreign keys hold
// after every statement.
constexpr std::string_view kDeleteStatements[] = {
    "DELETE FROM institution_product_configs",
    "DELETE FROM institution_memory",
    "DELETE FROM workflows",
    "DELETE FROM taxonomy_terms",
    "DELETE FROM products",
    "DELETE FROM taxonomies",
    "DELETE FROM extraction_schemas",
    "DELETE FROM report_templates",
    "DELETE FROM settings",
    "DELETE FROM agents",
    "DELETE FROM recipes",
};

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
  return catalog.with_connection([&](sqlite::Connection& db) {
    CatalogInstallCounts counts;
    try {
      sqlite::WriteTransaction transaction(db);
      for (std::string_view statement : kDeleteStatements) db.execute(statement);
      for (const InstalledTable& table : kCopyOrder) {
        counts.*table.count = copy_table_rows(source, db, table.name, table.columns);
      }
      transaction.commit();
    } catch (const sqlite::SqliteError& error) {
      throw CatalogStoreError::sqlite(error, std::current_exception());
    }
    return counts;
  });
}

}  // namespace norva::catalog
