// The schema of a notebook file and the named steps that build it.
//
// A notebook file holds the tables `artifacts`, `artifact_refs`, `artifact_store`,
// `notebook_meta`, `workflow_runs`, `workflow_run_steps`, `workflow_run_step_messages`,
// `workflow_run_step_llm_calls` and `norva_migrations`, with no foreign keys, triggers or views:
// the store's operations keep the links between them. Eight steps build it; a file is current
// when all eight names are recorded (names of later steps are not looked at).
#pragma once

#include <filesystem>
#include <span>

#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/src/migrations.hpp"

namespace norva::notebook_file {

// What opening did to the file: Created when the first step ran, Upgraded when only later
// steps ran, Unchanged when none did.
enum class MigrationOutcome { Unchanged, Created, Upgraded };

// The eight steps, in order ("001_initial_norva_schema" to "008_workflow_run_result").
std::span<const sqlite::MigrationStep> notebook_migration_steps();

// Whether the file already holds all eight steps. Throws SqliteError (a busy file, a file that
// is not a database).
bool notebook_db_schema_current(sqlite::Connection& connection);

// Opens its own connection on `path` (created when missing, waiting up to `busy_timeout_ms` for
// another writer), applies the missing steps in one write transaction, stamped with `env`'s
// time, and closes it. Throws sqlite::MigrationError; a failed run leaves the file as it was.
MigrationOutcome migrate_notebook_db(const std::filesystem::path& path, platform::Env& env,
                                     int busy_timeout_ms = 30000);

}  // namespace norva::notebook_file
