/*
 * Brings a catalog file to its current schema, then opens the connection the stores work on.
 * CatalogFile::open first calls migrate_catalog_file, which builds the ordered step list, runs it
 * on a short-lived connection and derives the outcome from the names applied and the flags the
 * base step sets. Only after that does it open the lasting connection. CatalogWrite ties the
 * file's lock to a write transaction on that connection, and the lock has to outlast the
 * transaction. The column readers throw plain SQLite errors, which catalog_storage turns into
 * store errors.
 */
#include "norva-catalog-store/src/file.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/text.hpp"

namespace norva::catalog {

namespace {

using sqlite::Connection;
using sqlite::MigrationStep;

// The eight tables of "001_initial_catalog_schema", in creation order.
const std::vector<std::string>& base_tables() {
  // Tables named in a REFERENCES clause come before those that refer to them: taxonomies before
  // taxonomy_terms, products before workflows and institution_product_configs. A file that has
  // already recorded this step does not run it again, so a change to these texts reaches new files
  // only; existing files need a new numbered step.
  static const norva::NoDestructor<std::vector<std::string>> statements(std::vector<std::string>{
      "CREATE TABLE IF NOT EXISTS settings (key TEXT NOT NULL PRIMARY KEY,value TEXT NOT "
      "NULL,updated_at TEXT NOT NULL,updated_by TEXT NOT NULL DEFAULT 'system')",
      "CREATE TABLE IF NOT EXISTS taxonomies (id TEXT PRIMARY KEY,name TEXT NOT NULL,scope TEXT "
      "NOT NULL,version TEXT NOT NULL DEFAULT '1.0.0',active INTEGER NOT NULL DEFAULT "
      "1,updated_at TEXT NOT NULL)",
      "CREATE TABLE IF NOT EXISTS taxonomy_terms (id TEXT PRIMARY KEY,taxonomy_id TEXT NOT NULL "
      "REFERENCES taxonomies(id),label TEXT NOT NULL,aliases TEXT NOT NULL DEFAULT "
      "'[]',parent_id TEXT,category TEXT NOT NULL DEFAULT '',description TEXT NOT NULL DEFAULT "
      "'',sort_order INTEGER NOT NULL DEFAULT 0,active INTEGER NOT NULL DEFAULT 1)",
      "CREATE TABLE IF NOT EXISTS products (product_id TEXT PRIMARY KEY,product_key TEXT NOT "
      "NULL UNIQUE,label TEXT NOT NULL,extraction_schema_ids TEXT NOT NULL DEFAULT "
      "'[]',report_template_ids TEXT NOT NULL DEFAULT '[]',latest_bundle_version "
      "TEXT,latest_bundle_hash TEXT,active INTEGER NOT NULL DEFAULT 1,updated_at TEXT NOT NULL)",
      "CREATE TABLE IF NOT EXISTS workflows (workflow_id TEXT PRIMARY KEY,product_id TEXT NOT "
      "NULL REFERENCES products(product_id) ON DELETE CASCADE,workflow_key TEXT NOT NULL,label "
      "TEXT NOT NULL,sort_order INTEGER NOT NULL DEFAULT 0,active INTEGER NOT NULL DEFAULT "
      "1,version TEXT NOT NULL DEFAULT '1.0.0',config TEXT NOT NULL DEFAULT "
      "'{}',output_contract TEXT NOT NULL DEFAULT '',updated_at TEXT NOT NULL,UNIQUE "
      "(product_id, workflow_key))",
      "CREATE TABLE IF NOT EXISTS institution_product_configs (institution_id TEXT NOT "
      "NULL,product_id TEXT NOT NULL REFERENCES products(product_id),institution_name TEXT NOT "
      "NULL,config TEXT NOT NULL,config_version TEXT NOT NULL DEFAULT '1.0.0',config_hash TEXT "
      "NOT NULL DEFAULT '',active INTEGER NOT NULL DEFAULT 1,updated_at TEXT NOT NULL,PRIMARY "
      "KEY (institution_id, product_id))",
      "CREATE TABLE IF NOT EXISTS extraction_schemas (schema_id TEXT PRIMARY KEY,category TEXT "
      "NOT NULL,label TEXT NOT NULL,description TEXT NOT NULL DEFAULT '',schema_json TEXT NOT "
      "NULL,system_prompt TEXT NOT NULL DEFAULT '',guidance TEXT NOT NULL DEFAULT '',version "
      "TEXT NOT NULL DEFAULT '1.0.0',active INTEGER NOT NULL DEFAULT 1,updated_at TEXT NOT NULL)",
      "CREATE TABLE IF NOT EXISTS report_templates (template_id TEXT PRIMARY KEY,label TEXT NOT "
      "NULL,description TEXT NOT NULL DEFAULT '',content TEXT NOT NULL,version TEXT NOT NULL "
      "DEFAULT '1.0.0',active INTEGER NOT NULL DEFAULT 1,updated_at TEXT NOT NULL)",
  });
  return *statements;
}

constexpr std::string_view kBaseStepName = "001_initial_catalog_schema";

// Carries what the base step did out of its callback to migrate_catalog_file. Both flags stay
// false when the step was already recorded and so did not run.
struct RunState {
  bool created = false;
  bool adopted = false;
};

// "001_initial_catalog_schema": creates the base tables, or adopts an earlier release's file.
MigrationStep initial_step(RunState& state) {
  // Captures `state` by reference, so the RunState must outlive the returned step;
  // migrate_catalog_file declares it before the step list.
  auto run = [&state](Connection& connection) {
    // A legacy file already has the base tables; they are kept as they are.
    constexpr int64_t kExpected = CatalogMigrationError::kExpectedLegacyMigrations;
    // No value means there is no legacy table, and the base tables are created below. With a
    // value, 0 rows is refused, and 1 or more adopts the file and returns before any table is
    // created.
    if (std::optional<int64_t> rows = sqlite::adopt_legacy_migrations(connection, kExpected)) {
      if (*rows < kExpected) throw CatalogMigrationError::incompatible_drizzle_baseline(*rows);
      state.adopted = true;
      return;
    }
    for (const std::string& sql : base_tables()) connection.prepare(sql).execute();
    state.created = true;
  };
  return {std::string(kBaseStepName), {}, run};
}

// The number a step's name starts with ("011_memory" is 11); none for a name of another shape.
std::optional<int> step_number(std::string_view name) {
  // The size check comes first so that name[3] is in range, and it also demands a character after
  // the underscore: "011_" and "11_memory" both give none.
  if (name.size() < 5 || name[3] != '_') return std::nullopt;
  // Builds the number digit by digit: "011" goes 0, 1, 11. Three digits end at 999 at most, so the
  // int cannot overflow.
  int number = 0;
  for (char c : name.substr(0, 3)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

// The base step, then every module's steps by number. Refuses an unnumbered name and a number
// used twice (the base step's 1 included).
std::vector<MigrationStep> file_steps(RunState& state,
                                      std::span<const CatalogSchemaModule> modules) {
  // Points into the modules' own steps, which must stay alive until they are copied into the
  // result below.
  std::vector<std::pair<int, const MigrationStep*>> numbered;
  // 1 is taken in advance by the base step, so a module step named "001_x" is refused as a reuse.
  std::set<int> used = {1};
  for (const CatalogSchemaModule& module : modules) {
    for (const MigrationStep& step : module.steps) {
      const std::optional<int> number = step_number(step.name);
      if (!number) {
        throw std::invalid_argument(fmt::format(
            "catalog schema module {}: step '{}' is not numbered", module.owner, step.name));
      }
      if (!used.insert(*number).second) {
        throw std::invalid_argument(
            fmt::format("catalog schema module {}: step '{}' reuses number {:03}", module.owner,
                        step.name, *number));
      }
      numbered.emplace_back(*number, &step);
    }
  }
  // The numbers are unique by now, so the order is fully determined although std::sort is not
  // stable, and the order of the modules does not matter.
  std::sort(numbered.begin(), numbered.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<MigrationStep> steps;
  steps.reserve(numbered.size() + 1);
  steps.push_back(initial_step(state));
  for (const auto& [number, step] : numbered) steps.push_back(*step);
  return steps;
}

}  // namespace

void check_column_utf8(int index, std::string_view text) {
  if (!json::is_valid_utf8(text)) {
    // Thrown as a SqliteError so that catalog_storage around the caller reports it like any other
    // storage failure.
    throw sqlite::SqliteError(SQLITE_MISMATCH,
                              fmt::format("invalid UTF-8 text in column {}", index));
  }
}

CatalogMigrationOutcome migrate_catalog_file(const std::filesystem::path& path, platform::Env& env,
                                             std::span<const CatalogSchemaModule> modules) {
  RunState state;
  // Stands outside the try block and before the connection opens, so a bad step list leaves as
  // std::invalid_argument without touching the file.
  const std::vector<MigrationStep> steps = file_steps(state, modules);
  try {
    Connection connection = Connection::open(path.string());
    // SQLite keeps this setting per connection and ignores a change to it inside a transaction, so
    // it must come before apply_migrations.
    connection.execute_batch("PRAGMA foreign_keys = ON;");
    const std::vector<std::string> applied = sqlite::apply_migrations(connection, steps, env);
    // Tested first because a run that adopts a legacy file may also apply module steps, which
    // would otherwise make it answer Migrated.
    if (state.adopted) return CatalogMigrationOutcome::LegacyAdopted;
    if (state.created || !applied.empty()) return CatalogMigrationOutcome::Migrated;
    return CatalogMigrationOutcome::Unchanged;
  } catch (const sqlite::SqliteError& error) {
    throw CatalogMigrationError::sqlite(error, std::current_exception());
  }
}

// `env` is kept as a pointer because a reference member would rule out the defaulted move
// assignment.
CatalogFile::CatalogFile(std::filesystem::path path, sqlite::Connection connection,
                         CatalogMigrationOutcome outcome, platform::Env& env)
    : path_(std::move(path)), connection_(std::move(connection)), outcome_(outcome), env_(&env) {}

// CatalogWrite and CatalogAccess keep the address of the file, so it must not be moved while one
// of them is in use.
CatalogFile::CatalogFile(CatalogFile&&) noexcept = default;
CatalogFile& CatalogFile::operator=(CatalogFile&&) noexcept = default;
CatalogFile::~CatalogFile() = default;

CatalogFile CatalogFile::open(const std::filesystem::path& path, platform::Env& env,
                              std::span<const CatalogSchemaModule> modules) {
  CatalogMigrationOutcome outcome;
  try {
    outcome = migrate_catalog_file(path, env, modules);
  } catch (const CatalogMigrationError& error) {
    throw CatalogStoreError::migration(error, std::current_exception());
  }
  sqlite::Connection connection = catalog_storage([&] {
    // Opening sets the 5000 ms busy timeout.
    sqlite::Connection opened = sqlite::Connection::open(path.string());
    // Needed again here, since the setting made on the migration's connection ended with that
    // connection.
    opened.execute_batch("PRAGMA foreign_keys = ON;");
    return opened;
  });
  // Not wrapped in catalog_storage, which would turn the failure into a CatalogStoreError that
  // this handler does not catch.
  try {
    connection.set_journal_mode("WAL", env);
  } catch (const sqlite::SqliteError&) {
    // Storage that refuses WAL (no shared memory, for one) keeps the file's journal mode.
  }
  return CatalogFile(path, std::move(connection), outcome, env);
}

CatalogWrite::CatalogWrite(CatalogFile& file) : file_(&file) {
  // The lock comes first because connection() requires it and the transaction must begin under it.
  file.mutex().lock();
  connection_ = &file.connection();
  try {
    catalog_storage([&] { transaction_.emplace(*connection_); });
  } catch (...) {
    // A constructor that throws gets no destructor call, so the lock has to be released by hand
    // here or the file would stay locked.
    file.mutex().unlock();
    throw;
  }
}

CatalogWrite::~CatalogWrite() {
  // Must come before the unlock. Left to member destruction, the rollback would run after this
  // body, when another thread may already be using the connection.
  transaction_.reset();  // rolls back unless committed
  file_->mutex().unlock();
}

void CatalogWrite::commit() {
  // Leaves the lock held, also after success; only the destructor releases it. If the commit
  // fails, the storage error is thrown and the destructor then ends the transaction.
  catalog_storage([&] { transaction_->commit(); });
}

// Throws a plain SqliteError, so callers need catalog_storage around it to get the store's error
// type.
std::string checked_text(const sqlite::Statement& row, int index) {
  std::string value = row.text(index);
  check_column_utf8(index, value);
  return value;
}

std::optional<std::string> checked_optional_text(const sqlite::Statement& row, int index) {
  std::optional<std::string> value = row.optional_text(index);
  // An absent value skips the check and is returned as absent; an empty text is still a value and
  // is checked.
  if (value) check_column_utf8(index, *value);
  return value;
}

}  // namespace norva::catalog
