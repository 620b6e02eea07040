/*
 * Holds the SQL behind the catalog store: reads that turn table rows into records, writes for
 * recipes and feedback events, and the replacement of the HQ tables from another database. Public
 * methods work on one shared connection under the file's mutex, while helpers that receive a
 * Connection take no lock and rely on their caller for it. Row readers go by column position, so a
 * SELECT list and its reader have to change together. Writes of several statements share one
 * WriteTransaction that ends with a commit. Single settings are answered from held_settings_ where
 * possible, and a table replacement empties it.
 */
#include "norva-catalog-store/src/db.hpp"

#include <fmt/format.h>

#include <span>

#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sqlite/src/transaction.hpp"

namespace norva::catalog {

namespace {

using sqlite::Connection;
using sqlite::Statement;

// Runs `body`, turning a SQLite failure into the store's storage error.
template <class Body>
decltype(auto) storage(Body&& body) {
  // Passes on whatever the body returns, or nothing for a void body, so callers can return
  // straight from their lambda. Preparing, stepping and reading columns belong inside the body; a
  // statement run outside it would let a raw SQLite failure reach the caller.
  return catalog_storage(std::forward<Body>(body));
}

std::string text(const Statement& row, int index) { return checked_text(row, index); }

// For columns whose record field is optional, such as a term's parent_id, so that an absent value
// stays distinct from an empty text.
std::optional<std::string> optional_text(const Statement& row, int index) {
  return checked_optional_text(row, index);
}

// A stored 0, 2 or -1 all read as false. The list queries filter with the same test, active = 1,
// so SQL and records agree on which rows are active.
bool flag(const Statement& row, int index) { return row.int64(index) == 1; }

// The braces fill the struct in declaration order, so column n of the SELECT must be the nth
// field. Two neighbouring text columns swapped on one side only would still compile and silently
// exchange their values.
CatalogSetting read_setting_row(const Statement& r) {
  return {text(r, 0), text(r, 1), text(r, 2), text(r, 3)};
}

CatalogAgent read_agent_row(const Statement& r) {
  return {text(r, 0), text(r, 1), text(r, 2), text(r, 3),
          text(r, 4), text(r, 5), flag(r, 6), text(r, 7)};
}

// Shared by the product list and both single-product lookups, so a column added here has to be
// added to all three SELECT lists. Columns 5 and 6 are the latest bundle version and hash, which a
// product may lack.
CatalogProduct read_product_row(const Statement& r) {
  return {text(r, 0), text(r, 1),          text(r, 2),          text(r, 3),
          text(r, 4), optional_text(r, 5), optional_text(r, 6), flag(r, 7)};
}

// Expects workflow_key before product_id, as the struct declares them. The column list used for
// installation has these two the other way round, so it can't be reused as the SELECT list for
// this reader.
Workflow read_workflow_row(const Statement& r) {
  return {text(r, 0), text(r, 1), text(r, 2), text(r, 3), r.int64(4),
          flag(r, 5), text(r, 6), text(r, 7), text(r, 8), text(r, 9)};
}

Taxonomy read_taxonomy_row(const Statement& r) {
  return {text(r, 0), text(r, 1), text(r, 2), text(r, 3), flag(r, 4), text(r, 5)};
}

// Column 3 carries the aliases as stored JSON text; a malformed list is not noticed here, only
// where the text is later parsed.
TaxonomyTerm read_term_row(const Statement& r) {
  return {text(r, 0), text(r, 1), text(r, 2), text(r, 3), optional_text(r, 4),
          text(r, 5), text(r, 6), r.int64(7), flag(r, 8)};
}

InstitutionProductConfig read_institution_config_row(const Statement& r) {
  return {text(r, 0), text(r, 1), text(r, 2), text(r, 3),
          text(r, 4), text(r, 5), flag(r, 6), text(r, 7)};
}

ExtractionSchema read_extraction_schema_row(const Statement& r) {
  return {text(r, 0), text(r, 1), text(r, 2), text(r, 3), text(r, 4),
          text(r, 5), text(r, 6), text(r, 7), flag(r, 8), text(r, 9)};
}

ReportTemplate read_report_template_row(const Statement& r) {
  return {text(r, 0), text(r, 1), text(r, 2), text(r, 3), text(r, 4), flag(r, 5), text(r, 6)};
}

CatalogRecipe read_recipe_row(const Statement& r) {
  return {text(r, 0), text(r, 1), text(r, 2), text(r, 3), text(r, 4),
          text(r, 5), text(r, 6), text(r, 7), flag(r, 8), text(r, 9)};
}

// The slots that store the key, by institution id, then product key.
std::vector<RecipeScope> scopes_of(Connection& db, std::string_view recipe_key) {
  // DISTINCT folds the versions of a slot together: a key with versions 1.0.0 and 1.1.0 in one
  // institution and product gives one scope, not two. Inactive versions count as well, so a slot
  // stays listed after it is deactivated and leaves the list only when its rows are deleted.
  return storage([&] {
    return db.query_rows(
        "SELECT DISTINCT institution_id, product_key, recipe_key FROM recipes WHERE recipe_key "
        "= ?1 ORDER BY institution_id, product_key",
        [](const Statement& r) {
          return RecipeScope{text(r, 0), text(r, 1), text(r, 2)};
        },
        recipe_key);
  });
}

// Borrows its three texts, so the strings behind the views must stay alive and unmoved until the
// statement has run.
struct SlotKey {
  std::string_view institution_id;
  std::string_view product_key;
  std::string_view recipe_key;
};

// The active = 1 condition keeps the count honest: SQLite counts each matched row as changed even
// when the value stays the same. Since recipes_one_active allows one active version per slot, the
// answer is 1 when a version was active and 0 when none was or the slot doesn't exist.
int64_t deactivate_slot(Connection& db, const SlotKey& slot) {
  return storage([&] {
    return db.execute(
        "UPDATE recipes SET active = 0 WHERE institution_id = ?1 AND product_key = ?2 AND "
        "recipe_key = ?3 AND active = 1",
        slot.institution_id, slot.product_key, slot.recipe_key);
  });
}

// Removes the slot's whole history, active or not. A slot with three stored versions answers 3, an
// unknown slot 0.
int64_t delete_slot(Connection& db, const SlotKey& slot) {
  return storage([&] {
    return db.execute(
        "DELETE FROM recipes WHERE institution_id = ?1 AND product_key = ?2 AND recipe_key = ?3",
        slot.institution_id, slot.product_key, slot.recipe_key);
  });
}

// A table of the HQ catalog, the columns an installation copies, and where its count goes.
struct InstalledTable {
  std::string_view name;
  std::span<const std::string_view> columns;
  // A pointer to member, so one loop can store each table's count in its own field of the result.
  int64_t CatalogInstallCounts::*count;
};

// Each column list serves as both the SELECT list and the INSERT list, so its order only has to
// agree with itself, not with a record. A column left out is not carried over: the new row takes
// that column's default.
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

}  // namespace

// Inserts every row of `table` in `source` into the same table of `destination` (inside the
// caller's transaction there), the listed columns only, each value with its own storage class.
// A table the source lacks copies nothing. Answers the rows copied. `table` and `columns` are
// the store's own names, never outside text (they are written into the statements).
int64_t copy_table_rows(Connection& source, Connection& destination, std::string_view table,
                        std::span<const std::string_view> columns) {
  // The return type is spelled out because the body returns both a plain 0 and an int64_t, which a
  // lambda can't deduce to one type.
  return storage([&]() -> int64_t {
    // Checked first because preparing a SELECT on a missing table would fail the whole copy. With
    // this, a source without, say, the recipes table gives 0 and the tables after it are still
    // copied.
    const bool present =
        source
            .query_row(
                "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                [](const Statement& r) { return r.int64(0) > 0; }, table)
            .value_or(false);
    if (!present) return 0;
    const std::string column_list = fmt::format("{}", fmt::join(columns, ", "));
    std::string placeholders;
    // One placeholder per column: three columns give "?, ?, ?". Plain placeholders bind from left
    // to right, which matches the order in which values are read from the SELECT.
    for (size_t i = 0; i < columns.size(); ++i) placeholders += i == 0 ? "?" : ", ?";
    Statement select = source.prepare(fmt::format("SELECT {} FROM {}", column_list, table));
    Statement insert = destination.prepare(
        fmt::format("INSERT INTO {} ({}) VALUES ({})", table, column_list, placeholders));
    // One buffer for all rows; every slot is overwritten before each insert, so nothing of the
    // previous row remains.
    std::vector<sqlite::SqlValue> values(columns.size());
    int64_t copied = 0;
    while (select.step()) {
      for (size_t i = 0; i < columns.size(); ++i) {
        values[i] = select.value(static_cast<int>(i));
        // Only text values are checked, before they are written, so that invalid text is met at
        // installation and not on a later read. Numbers, nulls and blobs pass through as they are.
        if (const auto* s = std::get_if<std::string>(&values[i])) {
          check_column_utf8(static_cast<int>(i), *s);
        }
      }
      // A plain INSERT with no conflict clause: a row that clashes with one already in the
      // destination fails the copy. The destination table therefore has to be emptied beforehand,
      // as replace_hq_tables does.
      insert.bind_values(values).execute();
      ++copied;
    }
    return copied;
  });
}

// ---- lists -----------------------------------------------------------------------------------

std::vector<CatalogSetting> CatalogStore::list_catalog_settings() {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    return db.query_rows("SELECT key, value, updated_at, updated_by FROM settings ORDER BY key",
                         read_setting_row);
  });
}

std::vector<CatalogAgent> CatalogStore::list_active_agents() {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    return db.query_rows(
        "SELECT agent_id, agent_key, label, description, system_prompt, version, active, "
        "updated_at FROM agents WHERE active = 1 ORDER BY agent_key",
        read_agent_row);
  });
}

std::vector<CatalogProduct> CatalogStore::list_active_products() {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    return db.query_rows(
        "SELECT product_id, product_key, label, extraction_schema_ids, report_template_ids, "
        "latest_bundle_version, latest_bundle_hash, active FROM products WHERE active = 1 ORDER "
        "BY label",
        read_product_row);
  });
}

// Covers the workflows of all products in one list. sort_order decides first and label only breaks
// ties: (1, "B") comes before (2, "A"), and (1, "A") before both.
std::vector<Workflow> CatalogStore::list_active_workflows() {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    return db.query_rows(
        "SELECT workflow_id, workflow_key, product_id, label, sort_order, active, version, "
        "config, output_contract, updated_at FROM workflows WHERE active = 1 ORDER BY "
        "sort_order, label",
        read_workflow_row);
  });
}

std::vector<Taxonomy> CatalogStore::list_active_taxonomies() {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    return db.query_rows(
        "SELECT id, name, scope, version, active, updated_at FROM taxonomies WHERE active = 1 "
        "ORDER BY name",
        read_taxonomy_row);
  });
}

// Unlike the other catalog lists, this one also returns inactive terms; callers have to look at
// the active field. An unknown taxonomy id gives an empty list, the same as a taxonomy without
// terms.
std::vector<TaxonomyTerm> CatalogStore::list_taxonomy_terms(std::string_view taxonomy_id) {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    return db.query_rows(
        "SELECT id, taxonomy_id, label, aliases, parent_id, category, description, sort_order, "
        "active FROM taxonomy_terms WHERE taxonomy_id = ?1 ORDER BY sort_order, label",
        read_term_row, taxonomy_id);
  });
}

std::vector<ExtractionSchema> CatalogStore::list_extraction_schemas(
    std::optional<std::string_view> category) {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    // Only an absent category means all categories. An empty text is a value like any other and
    // selects the schemas whose category is empty. The second query sorts by category first, as
    // its rows can span several.
    if (category) {
      return db.query_rows(
          "SELECT schema_id, category, label, description, schema_json, system_prompt, "
          "guidance, version, active, updated_at FROM extraction_schemas WHERE active = 1 AND "
          "category = ?1 ORDER BY label",
          read_extraction_schema_row, *category);
    }
    return db.query_rows(
        "SELECT schema_id, category, label, description, schema_json, system_prompt, guidance, "
        "version, active, updated_at FROM extraction_schemas WHERE active = 1 ORDER BY "
        "category, label",
        read_extraction_schema_row);
  });
}

std::vector<ReportTemplate> CatalogStore::list_active_report_templates() {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    return db.query_rows(
        "SELECT template_id, label, description, content, version, active, updated_at FROM "
        "report_templates WHERE active = 1 ORDER BY label",
        read_report_template_row);
  });
}

std::vector<InstitutionProductConfig> CatalogStore::list_active_institution_product_configs() {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    return db.query_rows(
        "SELECT institution_id, product_id, institution_name, config, config_version, "
        "config_hash, active, updated_at FROM institution_product_configs WHERE active = 1 "
        "ORDER BY institution_id, product_id",
        read_institution_config_row);
  });
}

// Spans all institutions and products, so the same recipe_key can appear more than once, each time
// from a different slot.
std::vector<CatalogRecipe> CatalogStore::list_active_recipes() {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    return db.query_rows(
        "SELECT recipe_id, institution_id, product_key, recipe_key, name, version, bundle_json, "
        "sha256, active, updated_at FROM recipes WHERE active = 1 ORDER BY name, recipe_key",
        read_recipe_row);
  });
}

// A key and version don't identify one row, because other institutions or products may use the
// same pair; hence a list. Inactive versions are returned too, which lets a caller read a version
// that has since been replaced.
std::vector<CatalogRecipe> CatalogStore::get_recipe_by_key(std::string_view recipe_key,
                                                           std::string_view version) {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    return db.query_rows(
        "SELECT recipe_id, institution_id, product_key, recipe_key, name, version, bundle_json, "
        "sha256, active, updated_at FROM recipes WHERE recipe_key = ?1 AND version = ?2 ORDER "
        "BY institution_id, product_key",
        read_recipe_row, recipe_key, version);
  });
}

std::vector<RecipeScope> CatalogStore::recipe_key_scopes(std::string_view recipe_key) {
  const MutexLock lock(file_.mutex());
  return scopes_of(file_.connection(), recipe_key);
}

// Ids grow with each insert, so ordering by id gives the order of recording even when two events
// share the same time text.
std::vector<StoredFeedbackEvent> CatalogStore::list_feedback_events() {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    return db.query_rows(
        "SELECT id, at, kind, assistant_id, plugin_key, skill, detail_json FROM feedback_events "
        "ORDER BY id",
        [](const Statement& r) {
          return StoredFeedbackEvent{r.int64(0),          text(r, 1),          text(r, 2),
                                     optional_text(r, 3), optional_text(r, 4), optional_text(r, 5),
                                     text(r, 6)};
        });
  });
}

// ---- single rows -------------------------------------------------------------------------------

namespace {

// Used directly for a single read and also passed to fetch_held_rows as its row loader, so its
// signature has to suit both. It must not lock: both callers already hold the file's mutex.
std::optional<CatalogSetting> setting_row(Connection& db, std::string_view key) {
  return storage([&] {
    return db.query_row("SELECT key, value, updated_at, updated_by FROM settings WHERE key = ?1",
                        read_setting_row, key);
  });
}

}  // namespace

std::optional<CatalogSetting> CatalogStore::read_catalog_setting(std::string_view key) {
  const MutexLock lock(file_.mutex());
  // Two levels of absence: a null pointer means the key isn't held and the table must be asked,
  // while a pointer to an empty optional means the key is held as having no row, and that is the
  // answer.
  if (const std::optional<CatalogSetting>* held = held_settings_.find(key)) return *held;
  std::optional<CatalogSetting> row = setting_row(file_.connection(), key);
  // A missing row is held as well, so repeated reads of an unset key don't have to query again.
  // Lookup, query and hold happen under one lock, so a table replacement can't slip in between and
  // leave an old row held.
  held_settings_.hold(key, row);
  return row;
}

std::unique_ptr<CatalogStore::HeldSettings> CatalogStore::hold_settings() {
  return held_settings_.hold(
      [this](std::span<const std::string> keys, std::optional<uint64_t> known) {
        // The lock is taken here, when the callback runs, and not in hold_settings itself. The
        // callback captures this, so the store must outlive every use of it.
        const MutexLock lock(file_.mutex());
        Connection& db = file_.connection();
        return storage(
            [&] { return sqlite::fetch_held_rows<CatalogSetting>(db, keys, known, setting_row); });
      });
}

// Finds inactive products too, so a record that still names a retired product can be resolved;
// callers that want only active ones check the flag.
std::optional<CatalogProduct> CatalogStore::get_product_by_id(std::string_view product_id) {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    return db.query_row(
        "SELECT product_id, product_key, label, extraction_schema_ids, report_template_ids, "
        "latest_bundle_version, latest_bundle_hash, active FROM products WHERE product_id = ?1",
        read_product_row, product_id);
  });
}

std::optional<CatalogProduct> CatalogStore::find_product_by_key(std::string_view product_key) {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    return db.query_row(
        "SELECT product_id, product_key, label, extraction_schema_ids, report_template_ids, "
        "latest_bundle_version, latest_bundle_hash, active FROM products WHERE product_key = ?1",
        read_product_row, product_key);
  });
}

std::optional<std::string> CatalogStore::get_product_key_by_id(std::string_view product_id) {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    return db.query_row(
        "SELECT product_key FROM products WHERE product_id = ?1",
        [](const Statement& r) { return text(r, 0); }, product_id);
  });
}

std::optional<Workflow> CatalogStore::get_workflow_by_id(std::string_view workflow_id) {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    return db.query_row(
        "SELECT workflow_id, workflow_key, product_id, label, sort_order, active, version, "
        "config, output_contract, updated_at FROM workflows WHERE workflow_id = ?1",
        read_workflow_row, workflow_id);
  });
}

// Takes the product as well, because a workflow key is looked up within its product; the key alone
// could match workflows of several products.
std::optional<Workflow> CatalogStore::get_workflow_by_key(std::string_view product_id,
                                                          std::string_view workflow_key) {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    return db.query_row(
        "SELECT workflow_id, workflow_key, product_id, label, sort_order, active, version, "
        "config, output_contract, updated_at FROM workflows WHERE product_id = ?1 AND "
        "workflow_key = ?2",
        read_workflow_row, product_id, workflow_key);
  });
}

std::optional<Taxonomy> CatalogStore::get_taxonomy_by_id(std::string_view taxonomy_id) {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    return db.query_row(
        "SELECT id, name, scope, version, active, updated_at FROM taxonomies WHERE id = ?1",
        read_taxonomy_row, taxonomy_id);
  });
}

// Not limited to active rows, unlike list_extraction_schemas, so an id missing from that list may
// still be found here.
std::optional<ExtractionSchema> CatalogStore::get_extraction_schema(std::string_view schema_id) {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    return db.query_row(
        "SELECT schema_id, category, label, description, schema_json, system_prompt, guidance, "
        "version, active, updated_at FROM extraction_schemas WHERE schema_id = ?1",
        read_extraction_schema_row, schema_id);
  });
}

std::optional<ReportTemplate> CatalogStore::get_report_template(std::string_view template_id) {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    return db.query_row(
        "SELECT template_id, label, description, content, version, active, updated_at FROM "
        "report_templates WHERE template_id = ?1",
        read_report_template_row, template_id);
  });
}

// The active filter is part of the query here: a deactivated configuration gives the same empty
// answer as one that was never stored.
std::optional<InstitutionProductConfig> CatalogStore::get_institution_product_config(
    std::string_view institution_id, std::string_view product_id) {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    return db.query_row(
        "SELECT institution_id, product_id, institution_name, config, config_version, "
        "config_hash, active, updated_at FROM institution_product_configs WHERE institution_id "
        "= ?1 AND product_id = ?2 AND active = 1",
        read_institution_config_row, institution_id, product_id);
  });
}

// Ordering by product_id before LIMIT 1 makes the choice repeatable. With active configurations
// for "p2" and "p5" the one for "p2" is returned; if that one is deactivated, the answer becomes
// "p5".
std::optional<InstitutionProductConfig> CatalogStore::get_institution_config_any_product(
    std::string_view institution_id) {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    return db.query_row(
        "SELECT institution_id, product_id, institution_name, config, config_version, "
        "config_hash, active, updated_at FROM institution_product_configs WHERE institution_id "
        "= ?1 AND active = 1 ORDER BY product_id LIMIT 1",
        read_institution_config_row, institution_id);
  });
}

// Gives the stored JSON text unparsed. An inactive memory row counts as none.
std::optional<std::string> CatalogStore::get_institution_memory(std::string_view institution_id) {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    return db.query_row(
        "SELECT memory_json FROM institution_memory WHERE institution_id = ?1 AND active = 1",
        [](const Statement& r) { return text(r, 0); }, institution_id);
  });
}

// ---- writes ----------------------------------------------------------------------------------

void CatalogStore::publish_recipe_row(const PreparedRecipe& recipe) {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  storage([&] {
    // Both statements belong to one transaction, so other connections never see the slot between
    // them, with its old version switched off and no new one active.
    sqlite::WriteTransaction transaction(db);
    // Must run before the insert: recipes_one_active is checked by each statement, so adding a
    // second active row first would be rejected.
    db.execute(
        "UPDATE recipes SET active = 0 WHERE institution_id = ?1 AND product_key = ?2 AND "
        "recipe_key = ?3",
        recipe.institution_id, recipe.product_key, recipe.recipe_key);
    // Publishing 1.1.0 over an active 1.0.0 adds a row and leaves 1.0.0 stored but inactive.
    // Publishing 1.0.0 again meets the conflict and rewrites that row in place, active once more,
    // with its new recipe_id and bundle. The clause covers only the slot and version; a recipe_id
    // already used by a different slot or version still fails on the primary key.
    db.execute(
        "INSERT INTO recipes (recipe_id, institution_id, product_key, recipe_key, name, version, "
        "bundle_json, sha256, active, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1, ?9) "
        "ON CONFLICT (institution_id, product_key, "
        "recipe_key, version) DO UPDATE SET recipe_id = excluded.recipe_id, name = "
        "excluded.name, bundle_json = excluded.bundle_json, sha256 = excluded.sha256, active = "
        "1, updated_at = excluded.updated_at",
        recipe.recipe_id, recipe.institution_id, recipe.product_key, recipe.recipe_key, recipe.name,
        recipe.version, recipe.bundle_json, recipe.sha256,
        platform::format_utc_millis(file_.env().now()));
    transaction.commit();
  });
}

// Leaves the rows in place, so publishing the same version later can make it active again.
int64_t CatalogStore::deactivate_recipe(std::string_view institution_id,
                                        std::string_view product_key, std::string_view recipe_key) {
  const MutexLock lock(file_.mutex());
  return deactivate_slot(file_.connection(), {institution_id, product_key, recipe_key});
}

int64_t CatalogStore::delete_recipe_row(std::string_view institution_id,
                                        std::string_view product_key, std::string_view recipe_key) {
  const MutexLock lock(file_.mutex());
  return delete_slot(file_.connection(), {institution_id, product_key, recipe_key});
}

// Retires a recipe when the caller may not know its full slot. An absent filter matches
// everything, and rows change only if exactly one slot remains. For a key stored under
// institutions "a" and "b", no filter answers slots = 2 and changes nothing; with institution "a"
// it answers slots = 1, the slot and its changed rows.
RecipeRetirement CatalogStore::retire_recipe(std::string_view recipe_key,
                                             std::optional<std::string_view> institution_id,
                                             std::optional<std::string_view> product_key,
                                             bool delete_rows) {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    // Opened before the slots are read, so the slot that was counted is still the only match when
    // it is changed.
    sqlite::WriteTransaction transaction(db);
    std::vector<RecipeScope> slots = scopes_of(db, recipe_key);
    // Drops a slot as soon as one given filter differs, so with both filters set a slot has to
    // match both.
    std::erase_if(slots, [&](const RecipeScope& s) {
      return (institution_id && s.institution_id != *institution_id) ||
             (product_key && s.product_key != *product_key);
    });
    RecipeRetirement out{slots.size(), std::nullopt, 0};
    // Zero and several matches both skip the change; the caller tells them apart by the slots
    // count, already stored in the result.
    if (slots.size() == 1) {
      RecipeScope& slot = slots.front();
      // The key only views the strings in slot, so the statement has to run before slot is moved
      // into the result.
      const SlotKey key{slot.institution_id, slot.product_key, slot.recipe_key};
      out.changed = delete_rows ? delete_slot(db, key) : deactivate_slot(db, key);
      out.slot = std::move(slot);
    }
    // Also reached when nothing was changed, which simply ends the transaction.
    transaction.commit();
    return out;
  });
}

void CatalogStore::insert_feedback_event(std::string_view kind,
                                         const std::optional<std::string>& assistant_id,
                                         const std::optional<std::string>& plugin_key,
                                         const std::optional<std::string>& skill,
                                         std::string_view detail_json) {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  storage([&] {
    // The time is the first column but the last argument, hence ?6 at the front of VALUES; ?1 to
    // ?5 follow the method's own parameters. The id is left out so that SQLite assigns it.
    db.execute(
        "INSERT INTO feedback_events (at, kind, assistant_id, plugin_key, skill, detail_json) "
        "VALUES (?6, ?1, ?2, ?3, ?4, ?5)",
        kind, assistant_id, plugin_key, skill, detail_json,
        platform::format_utc_millis(file_.env().now()));
  });
}

// Answers how many events were removed. Because the id column is AUTOINCREMENT, numbering
// continues after a clear: if the last event had id 7, the next one gets 8, and no old id is used
// again.
int64_t CatalogStore::clear_feedback_events() {
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] { return db.execute("DELETE FROM feedback_events"); });
}

// ---- installation ----------------------------------------------------------------------------

CatalogInstallCounts CatalogStore::replace_hq_tables(Connection& source) {
  // Only this store's mutex is taken; keeping other users off the source connection is up to the
  // caller.
  const MutexLock lock(file_.mutex());
  Connection& db = file_.connection();
  return storage([&] {
    CatalogInstallCounts counts;
    // Emptying and copying share one transaction, so a failure in any table, even the last, never
    // reaches the commit and no half-replaced catalog is stored.
    sqlite::WriteTransaction transaction(db);
    // All tables are emptied before any is filled, since the two orders differ. This includes
    // recipes published locally and tables the source turns out to lack, which then stay empty;
    // feedback_events is not touched.
    for (std::string_view statement : kDeleteStatements) db.execute(statement);
    for (const InstalledTable& table : kCopyOrder) {
      // The member pointer picks the field, so the entry for "products" stores its row count in
      // counts.products.
      counts.*table.count = copy_table_rows(source, db, table.name, table.columns);
    }
    transaction.commit();
    // Done after the commit and still under the mutex: no reader can hold an old row again in
    // between, and a failed installation leaves the held settings alone, as they still match the
    // table.
    held_settings_.forget();
    return counts;
  });
}

// ---- row readers of other subsystems' statements ---------------------------------------------

}  // namespace norva::catalog
