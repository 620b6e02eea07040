// Named migration steps and the runner contract every store follows.
//
// Each database records the names of the steps already applied in `norva_migrations` (name,
// applied_at). A store lists its steps in order; the runner applies, inside one write transaction,
// every step whose name is not recorded, recording each name right after its statements. Only the
// name decides whether a step is skipped: the runner does not check that earlier steps are
// recorded, and it never repeats or reverts a step. A failed run is rolled back whole, so the
// database is left exactly as it was and the next open tries again from the same state.
//
// The three helpers run one statement on the connection given (or on the transaction open on
// it) and throw SqliteError unchanged. A recorded step is stamped with the caller's Env's
// wall-clock time, as UTC text "YYYY-MM-DDTHH:MM:SS.mmmZ". apply_migrations rethrows a step's
// failure unchanged after the rollback; run_migrations wraps a SQLite failure as MigrationError,
// the error of stores whose runner has no other failure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-sqlite/src/connection.hpp"

namespace norva::sqlite {

inline constexpr std::string_view kCreateMigrationsTable =
    "CREATE TABLE IF NOT EXISTS norva_migrations (name TEXT NOT NULL PRIMARY KEY,applied_at TEXT "
    "NOT NULL)";

// Whether `norva_migrations` has the name. Fails when the table is missing.
bool migration_applied(Connection& connection, std::string_view name);
// Whether a table (not a view or an index) of that name exists.
bool table_exists(Connection& connection, std::string_view name);
// Records the name with `env`'s current time; a name recorded twice fails with the primary-key
// constraint error.
void record_migration(Connection& connection, std::string_view name, platform::Env& env);
// Files of an earlier release record their migrations in a table `schema_migrations` instead.
// When the file has that table: answers its row count, and drops the table when the count is
// at least `minimum` (the earlier tables are then taken over as they are). None when the file
// has no such table.
std::optional<int64_t> adopt_legacy_migrations(Connection& connection, int64_t minimum);

struct MigrationStep {
  // Like "002_add_indexes": three digits giving the order, "_", then a snake_case summary.
  std::string name;
  // Statements without parameters, executed in order; one that returns rows is an error.
  std::vector<std::string> statements;
  // When set, runs instead of `statements` (steps that must look at the database first).
  std::function<void(Connection&)> run;
};

// Applies the steps not yet recorded, in order, in one write transaction ("BEGIN IMMEDIATE", so two
// openers of a new file wait for each other instead of one failing busy), after creating
// `norva_migrations`. Answers the names applied by this run (empty when the database was current).
// Any failure rolls the whole run back and is rethrown unchanged.
std::vector<std::string> apply_migrations(Connection& connection,
                                          std::span<const MigrationStep> steps, platform::Env& env);

enum class MigrationErrorKind { Sqlite };

// The error of a migration runner: wraps the failing SqliteError as its cause.
// Text: "storage error during migration: {}" with the SQLite error's text.
class MigrationError : public norva::Error {
 public:
  explicit MigrationError(const SqliteError& error, std::exception_ptr cause);

  MigrationErrorKind kind() const noexcept { return MigrationErrorKind::Sqlite; }
  std::string_view domain() const noexcept override { return "migration"; }
  int kind_code() const noexcept override { return static_cast<int>(kind()); }
  // `Sqlite(..)` around the SQLite error's own form.
  std::string debug_text(bool pretty = false) const override;
};

// apply_migrations, with a SQLite failure thrown as MigrationError.
std::vector<std::string> run_migrations(Connection& connection,
                                        std::span<const MigrationStep> steps, platform::Env& env);

}  // namespace norva::sqlite
