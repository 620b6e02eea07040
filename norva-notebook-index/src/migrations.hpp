// The notebook index's schema and its migration runner.
//
// Five named migrations build and upgrade `notebooks.norvadb`, all applied in one write
// transaction on a connection of the runner's own (foreign keys enforced, 5000 ms busy
// timeout), which is closed before migrate_notebook_index returns. A file of an earlier
// release that carries a legacy `schema_migrations` table of at least three rows has its
// tables adopted as the base; one with fewer rows is refused and left untouched.
#pragma once

#include <filesystem>

#include "norva-notebook-index/src/error.hpp"

namespace norva::platform {
class Env;
}

namespace norva::notebook_index {

// What a migration run did.
enum class NotebookIndexMigrationOutcome {
  Unchanged = 0,              // nothing applied
  CreatedSchema = 1,          // migration 001 created the base tables
  AdoptedLegacyBaseline = 2,  // a legacy migrations table was accepted as the base and dropped
  AppliedUpgrades = 3,        // 001 was in place and at least one later migration ran
};

// Brings the file at `path` (created when missing) to the current schema, stamping the steps it
// records with `env`'s time. Throws NotebookIndexMigrationError; a failed run leaves the file
// exactly as it was.
NotebookIndexMigrationOutcome migrate_notebook_index(const std::filesystem::path& path,
                                                     platform::Env& env);

}  // namespace norva::notebook_index
