/*
 * Brings a notebook file's schema up to date through an ordered list of named steps, and tells
 * whether a file already has them all. The list is built once and shared by migrate_notebook_db,
 * which hands it to the migration runner, and notebook_db_schema_current, which looks its names up
 * in norva_migrations. Later steps rest on earlier ones: 004 rebuilds a table of 001 and takes its
 * indexes from the list of 002, and 005 to 007 extend or read the result. A change to the list
 * must keep that order and be matched in the currency check, which binds the names by position.
 */
#include "norva-notebook-file/src/migrations.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "norva-error/src/no_destructor.hpp"

namespace norva::notebook_file {

namespace {

// Serves both as the name of the first step and as the mark by which migrate_notebook_db
// recognises a newly created schema, so the two uses must stay the same string.
constexpr std::string_view kInitialStep = "001_initial_norva_schema";

// The indexes that step 002 adds to the tables of an early file, table by table.
struct BackfillIndex {
  // The table that `sql` indexes, held separately so that its existence can be checked before the
  // statement runs. The two must name the same table.
  std::string_view table;
  std::string_view sql;
};

// Positions matter: step 004 picks entries 17 to 20, the four on workflow_run_step_llm_calls, by
// number. The tables before them hold 4, 2, 3, 4 and 4 entries, which makes 17 and puts the first
// of the four at index 17. An entry inserted or removed ahead of them would make step 004 recreate
// the wrong indexes, and the rebuilt table would lack some of its own.
constexpr BackfillIndex kBackfillIndexes[] = {
    {"artifacts", "CREATE INDEX IF NOT EXISTS idx_artifacts_notebook ON artifacts (notebook_id)"},
    {"artifacts",
     "CREATE INDEX IF NOT EXISTS idx_artifacts_provenance ON artifacts (notebook_id, provenance)"},
    {"artifacts", "CREATE INDEX IF NOT EXISTS idx_artifacts_type ON artifacts (notebook_id, type)"},
    {"artifacts", "CREATE INDEX IF NOT EXISTS idx_artifacts_parent ON artifacts (parent_id)"},
    {"artifact_refs",
     "CREATE INDEX IF NOT EXISTS idx_artifact_refs_artifact_key ON artifact_refs (artifact_id, "
     "ref_key)"},
    {"artifact_refs",
     "CREATE INDEX IF NOT EXISTS idx_artifact_refs_key_value ON artifact_refs (ref_key, "
     "ref_value)"},
    {"workflow_runs",
     "CREATE INDEX IF NOT EXISTS idx_workflow_runs_notebook ON workflow_runs (notebook_id)"},
    {"workflow_runs",
     "CREATE INDEX IF NOT EXISTS idx_workflow_runs_notebook_created ON workflow_runs "
     "(notebook_id, created_at)"},
    {"workflow_runs",
     "CREATE INDEX IF NOT EXISTS idx_workflow_runs_workflow ON workflow_runs (workflow_id)"},
    {"workflow_run_steps",
     "CREATE INDEX IF NOT EXISTS idx_workflow_run_steps_run ON workflow_run_steps "
     "(workflow_run_id)"},
    {"workflow_run_steps",
     "CREATE INDEX IF NOT EXISTS idx_workflow_run_steps_notebook ON workflow_run_steps "
     "(notebook_id)"},
    {"workflow_run_steps",
     "CREATE INDEX IF NOT EXISTS idx_workflow_run_steps_run_sequence ON workflow_run_steps "
     "(workflow_run_id, sequence_index)"},
    {"workflow_run_steps",
     "CREATE INDEX IF NOT EXISTS idx_workflow_run_steps_run_step_attempt ON workflow_run_steps "
     "(workflow_run_id, step_id, attempt)"},
    {"workflow_run_step_messages",
     "CREATE INDEX IF NOT EXISTS idx_workflow_run_step_messages_run ON "
     "workflow_run_step_messages (workflow_run_id)"},
    {"workflow_run_step_messages",
     "CREATE INDEX IF NOT EXISTS idx_workflow_run_step_messages_step ON "
     "workflow_run_step_messages (workflow_run_step_id)"},
    {"workflow_run_step_messages",
     "CREATE INDEX IF NOT EXISTS idx_workflow_run_step_messages_run_step ON "
     "workflow_run_step_messages (workflow_run_id, step_id)"},
    {"workflow_run_step_messages",
     "CREATE INDEX IF NOT EXISTS idx_workflow_run_step_messages_step_turn ON "
     "workflow_run_step_messages (workflow_run_step_id, turn)"},
    {"workflow_run_step_llm_calls",
     "CREATE INDEX IF NOT EXISTS idx_workflow_run_step_llm_calls_run ON "
     "workflow_run_step_llm_calls (workflow_run_id)"},
    {"workflow_run_step_llm_calls",
     "CREATE INDEX IF NOT EXISTS idx_workflow_run_step_llm_calls_step ON "
     "workflow_run_step_llm_calls (workflow_run_step_id)"},
    {"workflow_run_step_llm_calls",
     "CREATE INDEX IF NOT EXISTS idx_workflow_run_step_llm_calls_message ON "
     "workflow_run_step_llm_calls (workflow_run_step_message_id)"},
    {"workflow_run_step_llm_calls",
     "CREATE INDEX IF NOT EXISTS idx_workflow_run_step_llm_calls_run_started ON "
     "workflow_run_step_llm_calls (workflow_run_id, started_at)"},
};

// Goes through the list entry by entry, so a file that has only some of the tables gets the
// indexes of those and no error for the others.
void backfill_query_indexes(sqlite::Connection& connection) {
  for (const BackfillIndex& index : kBackfillIndexes) {
    // IF NOT EXISTS in the statement covers only an index that is already there; SQLite still
    // fails when the table itself is missing, hence the check first.
    if (sqlite::table_exists(connection, index.table)) connection.prepare(index.sql).execute();
  }
}

// Each step is a name, a list of SQL statements and an optional function that works on the
// connection. The order of the push_back calls is the order of the list, and the names are what a
// file's norva_migrations table is compared with, so renaming a step makes files that recorded the
// old name look out of date.
std::vector<sqlite::MigrationStep> build_steps() {
  std::vector<sqlite::MigrationStep> steps;
  // IF NOT EXISTS lets this step pass over tables that are already present, but it also leaves
  // their columns as they are. Columns that came later are therefore added by steps of their own
  // rather than written into these statements: on a new file, a column placed here as well would
  // make the later ADD COLUMN fail as a duplicate.
  steps.push_back(
      {std::string(kInitialStep),
       {
           "CREATE TABLE IF NOT EXISTS artifacts (id TEXT NOT NULL PRIMARY KEY, notebook_id TEXT "
           "NOT NULL, provenance TEXT NOT NULL, type TEXT NOT NULL, mime_type TEXT NOT NULL, "
           "schema_id TEXT, parent_id TEXT, inputs TEXT NOT NULL DEFAULT '[]', created_at TEXT "
           "NOT NULL)",
           "CREATE TABLE IF NOT EXISTS artifact_refs (id INTEGER NOT NULL PRIMARY KEY "
           "AUTOINCREMENT, artifact_id TEXT NOT NULL, ref_key TEXT NOT NULL, ref_value TEXT NOT "
           "NULL, ref_type TEXT NOT NULL DEFAULT 'string')",
           "CREATE INDEX IF NOT EXISTS idx_artifact_refs_artifact_id ON artifact_refs "
           "(artifact_id)",
           "CREATE TABLE IF NOT EXISTS artifact_store (artifact_id TEXT NOT NULL PRIMARY KEY, "
           "content BLOB NOT NULL)",
           "CREATE TABLE IF NOT EXISTS notebook_meta (notebook_id TEXT NOT NULL PRIMARY KEY, "
           "name TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'staging', file_count INTEGER NOT "
           "NULL DEFAULT 0, page_count INTEGER NOT NULL DEFAULT 0, processed_pages INTEGER NOT "
           "NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL)",
           "CREATE TABLE IF NOT EXISTS workflow_runs (id TEXT NOT NULL PRIMARY KEY, notebook_id "
           "TEXT NOT NULL, workflow_id TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'pending', "
           "current_step_id TEXT, error TEXT, total_input_tokens INTEGER NOT NULL DEFAULT 0, "
           "total_output_tokens INTEGER NOT NULL DEFAULT 0, total_cache_read_tokens INTEGER NOT "
           "NULL DEFAULT 0, total_cache_write_tokens INTEGER NOT NULL DEFAULT 0, product_id TEXT, "
           "product_key TEXT, workflow_key TEXT, bundle_version TEXT, bundle_hash TEXT, "
           "workflow_snapshot_id TEXT, institution_id TEXT, institution_config_version TEXT, "
           "institution_config_hash TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL)",
           "CREATE TABLE IF NOT EXISTS workflow_run_steps (id TEXT NOT NULL PRIMARY KEY, "
           "workflow_run_id TEXT NOT NULL, notebook_id TEXT NOT NULL, step_id TEXT NOT NULL, "
           "sequence_index INTEGER NOT NULL, attempt INTEGER NOT NULL DEFAULT 1, status TEXT NOT "
           "NULL DEFAULT 'pending', error TEXT, total_input_tokens INTEGER NOT NULL DEFAULT 0, "
           "total_output_tokens INTEGER NOT NULL DEFAULT 0, total_cache_read_tokens INTEGER NOT "
           "NULL DEFAULT 0, total_cache_write_tokens INTEGER NOT NULL DEFAULT 0, llm_call_count "
           "INTEGER NOT NULL DEFAULT 0, started_at TEXT, completed_at TEXT, created_at TEXT NOT "
           "NULL, updated_at TEXT NOT NULL)",
           "CREATE TABLE IF NOT EXISTS workflow_run_step_messages (id TEXT NOT NULL PRIMARY KEY, "
           "workflow_run_id TEXT NOT NULL, workflow_run_step_id TEXT NOT NULL, notebook_id TEXT "
           "NOT NULL, step_id TEXT NOT NULL, agent_id TEXT NOT NULL, turn INTEGER NOT NULL "
           "DEFAULT 0, role TEXT NOT NULL, content TEXT NOT NULL, created_at TEXT NOT NULL)",
           "CREATE TABLE IF NOT EXISTS workflow_run_step_llm_calls (id TEXT NOT NULL PRIMARY KEY, "
           "workflow_run_id TEXT NOT NULL, workflow_run_step_id TEXT NOT NULL, "
           "workflow_run_step_message_id TEXT, notebook_id TEXT NOT NULL, provider TEXT NOT NULL, "
           "model TEXT NOT NULL, call_kind TEXT NOT NULL, input_tokens INTEGER NOT NULL DEFAULT "
           "0, output_tokens INTEGER NOT NULL DEFAULT 0, cache_read_tokens INTEGER NOT NULL "
           "DEFAULT 0, cache_write_tokens INTEGER NOT NULL DEFAULT 0, latency_ms INTEGER, error "
           "TEXT, started_at TEXT NOT NULL, completed_at TEXT, created_at TEXT NOT NULL)",
       },
       {}});
  // The one step done by a function instead of statements, because SQL alone cannot skip an index
  // whose table is missing.
  steps.push_back({"002_backfill_query_indexes", {}, backfill_query_indexes});
  // SQLite accepts a NOT NULL column in ADD COLUMN only with a default that is not null; rows
  // already present read as '{}'. ADD COLUMN has no IF NOT EXISTS form, so running the step a
  // second time would fail.
  steps.push_back({"003_notebook_meta_metadata_column",
                   {"ALTER TABLE notebook_meta ADD COLUMN metadata TEXT NOT NULL DEFAULT '{}'"},
                   {}});
  // Model calls of other work than a workflow step: the run and step become optional and a
  // source names the work. SQLite cannot relax NOT NULL in place, so the table is rebuilt.
  steps.push_back(
      {"004_llm_calls_source_and_nullable_run",
       {
           "CREATE TABLE workflow_run_step_llm_calls_m004 (id TEXT NOT NULL PRIMARY KEY, "
           "workflow_run_id TEXT, workflow_run_step_id TEXT, workflow_run_step_message_id TEXT, "
           "notebook_id TEXT NOT NULL, source TEXT NOT NULL DEFAULT 'workflow', provider TEXT NOT "
           "NULL, model TEXT NOT NULL, call_kind TEXT NOT NULL, input_tokens INTEGER NOT NULL "
           "DEFAULT 0, output_tokens INTEGER NOT NULL DEFAULT 0, cache_read_tokens INTEGER NOT "
           "NULL DEFAULT 0, cache_write_tokens INTEGER NOT NULL DEFAULT 0, latency_ms INTEGER, "
           "error TEXT, started_at TEXT NOT NULL, completed_at TEXT, created_at TEXT NOT NULL)",
           "INSERT INTO workflow_run_step_llm_calls_m004 (id, workflow_run_id, "
           "workflow_run_step_id, workflow_run_step_message_id, notebook_id,source, provider, "
           "model, call_kind, input_tokens, output_tokens, cache_read_tokens,cache_write_tokens, "
           "latency_ms, error, started_at, completed_at, created_at) SELECT id, workflow_run_id, "
           "workflow_run_step_id, workflow_run_step_message_id, notebook_id,'workflow', provider, "
           "model, call_kind, input_tokens, output_tokens, cache_read_tokens,cache_write_tokens, "
           "latency_ms, error, started_at, completed_at, created_at FROM "
           "workflow_run_step_llm_calls",
           "DROP TABLE workflow_run_step_llm_calls",
           "ALTER TABLE workflow_run_step_llm_calls_m004 RENAME TO workflow_run_step_llm_calls",
           // The dropped table's indexes of step 002 (the last four of its list), then a new one.
           std::string(kBackfillIndexes[17].sql),
           std::string(kBackfillIndexes[18].sql),
           std::string(kBackfillIndexes[19].sql),
           std::string(kBackfillIndexes[20].sql),
           "CREATE INDEX IF NOT EXISTS idx_workflow_run_step_llm_calls_source ON "
           "workflow_run_step_llm_calls (notebook_id, source, started_at)",
       },
       {}});
  // Has to follow 004, whose copy names its columns one by one: an images column added before the
  // rebuild would be lost with the old table. Calls recorded earlier count as 0 images.
  steps.push_back(
      {"005_llm_calls_images",
       {"ALTER TABLE workflow_run_step_llm_calls ADD COLUMN images INTEGER NOT NULL DEFAULT 0"},
       {}});
  // The columns must exist before the closing UPDATE fills them. Its sums have no filter on
  // notebook or source, so they cover the whole file: with two recorded calls of 100 and 50 input
  // tokens, each notebook_meta row starts at 150. COALESCE is needed because SUM over no rows is
  // NULL, which the NOT NULL columns would reject.
  steps.push_back(
      {"006_notebook_lifetime_token_counters",
       {
           "ALTER TABLE notebook_meta ADD COLUMN lifetime_input_tokens INTEGER NOT NULL DEFAULT 0",
           "ALTER TABLE notebook_meta ADD COLUMN lifetime_output_tokens INTEGER NOT NULL DEFAULT "
           "0",
           "ALTER TABLE notebook_meta ADD COLUMN lifetime_cache_read_tokens INTEGER NOT NULL "
           "DEFAULT 0",
           "ALTER TABLE notebook_meta ADD COLUMN lifetime_cache_write_tokens INTEGER NOT NULL "
           "DEFAULT 0",
           // The counters start from everything the file already recorded.
           "UPDATE notebook_meta SET lifetime_input_tokens = (SELECT COALESCE(SUM(input_tokens), "
           "0) FROM workflow_run_step_llm_calls),lifetime_output_tokens = (SELECT "
           "COALESCE(SUM(output_tokens), 0) FROM workflow_run_step_llm_calls),"
           "lifetime_cache_read_tokens = (SELECT COALESCE(SUM(cache_read_tokens), 0) FROM "
           "workflow_run_step_llm_calls),lifetime_cache_write_tokens = (SELECT "
           "COALESCE(SUM(cache_write_tokens), 0) FROM workflow_run_step_llm_calls)",
       },
       {}});
  // The type index of step 002 starts with notebook_id and so does not serve a search by type
  // alone. The usage index carries the token and image columns beside the source, so totals by
  // source can be read from the index without visiting the table; it needs the source column of
  // 004 and the images column of 005. The last index is partial: it holds just the running and
  // pending runs, and SQLite uses it only for queries whose condition implies that status filter.
  steps.push_back(
      {"007_overview_stat_indexes",
       {
           "CREATE INDEX IF NOT EXISTS idx_artifacts_type_only ON artifacts (type)",
           "CREATE INDEX IF NOT EXISTS idx_workflow_run_step_llm_calls_notebook_started ON "
           "workflow_run_step_llm_calls (notebook_id, started_at)",
           "CREATE INDEX IF NOT EXISTS idx_workflow_run_step_llm_calls_usage ON "
           "workflow_run_step_llm_calls (source, input_tokens, output_tokens, cache_read_tokens, "
           "cache_write_tokens, images)",
           "CREATE INDEX IF NOT EXISTS idx_workflow_runs_active ON workflow_runs (status) WHERE "
           "status IN ('running', 'pending')",
       },
       {}});
  // Nullable and without a default, so runs recorded before this step read as NULL.
  steps.push_back(
      {"008_workflow_run_result", {"ALTER TABLE workflow_runs ADD COLUMN result TEXT"}, {}});
  return steps;
}

}  // namespace

// The list is built on the first call, which C++ makes safe across threads, and is kept from
// destruction at exit, so the returned span stays valid for as long as the process runs.
std::span<const sqlite::MigrationStep> notebook_migration_steps() {
  static const NoDestructor<std::vector<sqlite::MigrationStep>> steps(build_steps());
  return *steps;
}

// Answers by reading alone: it applies no step and creates no table. True means that every step
// name in the list is recorded in the file; it does not inspect the tables and columns themselves.
bool notebook_db_schema_current(sqlite::Connection& connection) {
  // Asked first because the count below would fail with an SQL error on a file that has no
  // norva_migrations table. EXISTS yields one row, 0 or 1, whether or not the table is found.
  const bool has_table = connection
                             .query_row(
                                 "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' "
                                 "AND name = 'norva_migrations')",
                                 [](const sqlite::Statement& s) { return s.int64(0) != 0; })
                             .value_or(false);
  if (!has_table) return false;
  const auto steps = notebook_migration_steps();
  // DISTINCT keeps a name recorded twice from hiding a missing one: seven names with one of them
  // doubled make eight rows but count as 7. Names outside the list are not counted, so a file that
  // also records other steps can still be current.
  sqlite::Statement count = connection.prepare_cached(
      "SELECT COUNT(DISTINCT name) FROM norva_migrations WHERE name IN (?,?,?,?,?,?,?,?)");
  // The eight placeholders and the eight indexes here are written out by hand and must grow with
  // the list. With a ninth step and no change here, the count could reach 8 at most while
  // steps.size() is 9, and no file would ever be found current.
  count.bind_all(steps[0].name, steps[1].name, steps[2].name, steps[3].name, steps[4].name,
                 steps[5].name, steps[6].name, steps[7].name);
  // The column may be read only after step() has produced a row, so the order of the two operands
  // matters.
  return count.step() && count.int64(0) == static_cast<int64_t>(steps.size());
}

// Opens a connection of its own, runs the steps and derives the outcome from the names the runner
// returns. A SqliteError raised on the way is rethrown as a MigrationError that keeps the original
// as its cause, so callers have one error type to handle.
MigrationOutcome migrate_notebook_db(const std::filesystem::path& path, platform::Env& env,
                                     int busy_timeout_ms) {
  // Declared outside the try block because the outcome is worked out after it. The connection
  // lives inside the block and is gone before this function returns.
  std::vector<std::string> applied;
  try {
    // The mode creates a missing file, so a path that does not exist yet is not an error here: the
    // steps then build the schema from nothing.
    sqlite::Connection connection =
        sqlite::Connection::open(path.string(), {.mode = sqlite::OpenMode::ReadWriteCreate,
                                                 .busy_timeout_ms = busy_timeout_ms,
                                                 .statement_cache_capacity = 8});
    applied = sqlite::run_migrations(connection, notebook_migration_steps(), env);
  } catch (const sqlite::SqliteError& error) {
    // Opening the connection failed before the runner started.
    throw sqlite::MigrationError(error, std::current_exception());
  }
  if (applied.empty()) return MigrationOutcome::Unchanged;
  // What counts is whether the first step ran in this call, not whether the file was on disk
  // before: an existing empty file also reports Created. A file that only lacked 007 and 008 has
  // those two names in `applied` and falls through to Upgraded.
  if (std::find(applied.begin(), applied.end(), kInitialStep) != applied.end()) {
    return MigrationOutcome::Created;
  }
  return MigrationOutcome::Upgraded;
}

}  // namespace norva::notebook_file
