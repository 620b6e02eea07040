// The catalog schema and its migration runner, shared by `catalog.norvadb` and the local recipe
// store `local.norvadb`.
//
// The first step ("001_initial_catalog_schema") creates the eight base tables, or adopts the
// tables of an earlier release's file that carries a legacy `schema_migrations` table with at
// least one row (the legacy table is dropped; a legacy table without rows is refused). Fourteen
// later steps, "003_agents" to "016_user_assistant_icon_image", follow in order. Every step not
// yet recorded in `norva_migrations` runs, and is recorded, inside one write transaction on
// a connection of the runner's own (5000 ms busy timeout, foreign keys enforced), which is
// closed before the runner returns. Any failure rolls the whole run back: the file is left
// exactly as it was, including the `norva_migrations` rows of steps that ran before the
// failure.
//
// Threads: a run touches nothing but its own connection; several may run at once on different
// files, and runs on the same file serialise on SQLite's locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "norva-catalog-store/src/error.hpp"
#include "norva-sqlite/src/migrations.hpp"

namespace norva::catalog {

// What a migration run did; the values are the outcome byte kept with the store.
enum class CatalogMigrationOutcome : uint8_t {
  Unchanged = 0,      // every step was already recorded
  Migrated = 1,       // at least one step ran (a new file gives this)
  LegacyAdopted = 2,  // a legacy migrations table was accepted as the base and dropped
};

// Brings the file at `path` (created when missing; its folder must exist) to the current
// schema. Throws CatalogMigrationError; a failed run leaves the file exactly as it was.
CatalogMigrationOutcome migrate_catalog_store(const std::filesystem::path& path);

// The steps after the first, in the order they run.
std::span<const sqlite::MigrationStep> catalog_later_steps();

// migrate_catalog_store with another list of later steps (tests inject failing steps here).
CatalogMigrationOutcome migrate_catalog_store(const std::filesystem::path& path,
                                              std::span<const sqlite::MigrationStep> later_steps);

// The name of the plugin file that a stored plugin path names: its last path component, or
// none for a path without one (empty, the root, ending in "..").
std::optional<std::string> plugin_file_name(std::string_view stored_path);

}  // namespace norva::catalog
