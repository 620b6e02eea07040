/*
 * Brings the index file up to the current schema on a connection that lives only for this call,
 * and reports what it had to do. An ordered list of steps goes to sqlite::apply_migrations; the
 * first step is a function that either adopts the tables of a legacy file or creates them, the
 * later ones are plain SQL. That first step notes its choice in a RunState owned by
 * migrate_notebook_index, which reads it after the run to pick the outcome.
 */
#include "norva-notebook-index/src/migrations.hpp"

#include "norva-error/src/no_destructor.hpp"

#include <vector>

#include "norva-sqlite/src/migrations.hpp"

namespace norva::notebook_index {

namespace {

using sqlite::Connection;

// Built on first use and never destroyed. Only notebook_storage has a foreign key to notebooks;
// folder items and preferences have none, so SQLite neither removes nor protects their rows when a
// notebook is deleted, and code that deletes notebooks must clear them itself.
const std::vector<std::string>& base_tables() {
  static const norva::NoDestructor<std::vector<std::string>> statements(std::vector<std::string>{
      "CREATE TABLE IF NOT EXISTS notebooks (notebook_id TEXT NOT NULL PRIMARY KEY,product_id "
      "TEXT,title TEXT NOT NULL,status TEXT NOT NULL DEFAULT 'active',created_at TEXT NOT "
      "NULL,updated_at TEXT NOT NULL)",
      "CREATE TABLE IF NOT EXISTS notebook_storage (notebook_id TEXT NOT NULL PRIMARY KEY,db_path "
      "TEXT NOT NULL UNIQUE,storage_kind TEXT NOT NULL,registered_at TEXT NOT NULL,last_seen_at "
      "TEXT,FOREIGN KEY (notebook_id) REFERENCES notebooks(notebook_id))",
      "CREATE TABLE IF NOT EXISTS notebook_folders (id TEXT NOT NULL PRIMARY KEY,name TEXT NOT "
      "NULL,parent_id TEXT,sort_order INTEGER NOT NULL DEFAULT 0,created_at TEXT NOT NULL)",
      "CREATE TABLE IF NOT EXISTS notebook_folder_items (folder_id TEXT NOT NULL,notebook_id "
      "TEXT NOT NULL,added_at TEXT NOT NULL,PRIMARY KEY (folder_id, notebook_id))",
      "CREATE TABLE IF NOT EXISTS notebook_preferences (notebook_id TEXT NOT NULL PRIMARY "
      "KEY,is_starred INTEGER NOT NULL DEFAULT 0,color_accent TEXT,sort_order INTEGER NOT NULL "
      "DEFAULT 0,trashed_at TEXT,updated_at TEXT NOT NULL)",
  });
  return *statements;
}

// Set by step 001 alone, at most one flag per run; both stay false when that step does not run.
struct RunState {
  bool created = false;
  bool adopted = false;
};

// The first step holds `state` by reference, so the caller's RunState must outlive the returned
// steps.
std::vector<sqlite::MigrationStep> index_steps(RunState& state) {
  auto initial = [&state](Connection& connection) {
    constexpr int64_t kExpected = NotebookIndexMigrationError::kExpectedLegacyMigrations;
    if (std::optional<int64_t> rows = sqlite::adopt_legacy_migrations(connection, kExpected)) {
      // An answer without a value means there is nothing to adopt, and the tables are created
      // below. Otherwise the count decides: 2 rows throw, 3 or more are adopted and the base
      // tables are not created again.
      if (*rows < kExpected)
        throw NotebookIndexMigrationError::incompatible_drizzle_baseline(*rows);
      state.adopted = true;
      return;
    }
    for (const std::string& sql : base_tables()) connection.prepare(sql).execute();
    state.created = true;
  };
  // The order matters. In 002 the first two deletes find their notebooks through the rows that the
  // third removes, so running the third earlier would leave them nothing to match. 005 alters the
  // table that 004 creates, and ADD COLUMN has no IF NOT EXISTS form, so it fails if the column is
  // already there. Rows cached before 005 get NULL in stats_json.
  return {
      {"001_initial_notebook_index_schema", {}, initial},
      {"002_prune_storageless_notebook_rows",
       // The first two remove what belongs to the notebooks that no storage row names.
       {"DELETE FROM notebook_folder_items WHERE notebook_id IN (SELECT notebook_id FROM "
        "notebooks WHERE NOT EXISTS (SELECT 1 FROM notebook_storage WHERE "
        "notebook_storage.notebook_id = notebooks.notebook_id))",
        "DELETE FROM notebook_preferences WHERE notebook_id IN (SELECT notebook_id FROM "
        "notebooks WHERE NOT EXISTS (SELECT 1 FROM notebook_storage WHERE "
        "notebook_storage.notebook_id = notebooks.notebook_id))",
        "DELETE FROM notebooks WHERE NOT EXISTS (SELECT 1 FROM notebook_storage WHERE "
        "notebook_storage.notebook_id = notebooks.notebook_id)"},
       {}},
      {"003_folder_items_notebook_index",
       {"CREATE INDEX IF NOT EXISTS idx_notebook_folder_items_notebook ON notebook_folder_items "
        "(notebook_id)"},
       {}},
      {"004_notebook_listing_cache",
       {"CREATE TABLE IF NOT EXISTS notebook_listing_cache (notebook_id TEXT NOT NULL PRIMARY "
        "KEY,file_mtime_ns INTEGER NOT NULL,file_len INTEGER NOT NULL,cached_at_ns INTEGER NOT "
        "NULL,name TEXT NOT NULL,status TEXT NOT NULL,file_count INTEGER NOT NULL,page_count "
        "INTEGER NOT NULL,processed_pages INTEGER NOT NULL,document_count INTEGER NOT "
        "NULL,running_workflow INTEGER NOT NULL,created_at TEXT NOT NULL,updated_at TEXT NOT "
        "NULL,metadata_json TEXT NOT NULL)"},
       {}},
      {"005_listing_cache_stats",
       {"ALTER TABLE notebook_listing_cache ADD COLUMN stats_json TEXT"},
       {}},
  };
}

}  // namespace

NotebookIndexMigrationOutcome migrate_notebook_index(const std::filesystem::path& path,
                                                     platform::Env& env) {
  try {
    Connection connection = Connection::open(path.string());
    // Both settings belong to the connection, not to the file, and SQLite ignores a change of
    // foreign_keys inside a transaction, so they are made before any step runs.
    connection.execute_batch("PRAGMA busy_timeout = 5000; PRAGMA foreign_keys = ON;");
    RunState state;
    auto steps = index_steps(state);
    std::vector<std::string> applied = sqlite::apply_migrations(connection, steps, env);
    // The flags are tested before `applied`: a new file also runs 002 to 005, so its list is not
    // empty and would otherwise be reported as AppliedUpgrades.
    if (state.adopted) return NotebookIndexMigrationOutcome::AdoptedLegacyBaseline;
    if (state.created) return NotebookIndexMigrationOutcome::CreatedSchema;
    return applied.empty() ? NotebookIndexMigrationOutcome::Unchanged
                           : NotebookIndexMigrationOutcome::AppliedUpgrades;
  } catch (const sqlite::SqliteError& error) {
    // Only storage failures are wrapped; the baseline error is not a SqliteError and passes this
    // handler unchanged. current_exception() has to be called inside the handler, where it still
    // refers to the caught error.
    throw NotebookIndexMigrationError::sqlite(error, std::current_exception());
  }
}

}  // namespace norva::notebook_index
