/*
 * Brings a database's schema up to date step by step, with a table in the same database as the
 * memory of what was done. The runner opens one write transaction, makes sure that table exists,
 * then for each step looks up its name, does its work and inserts its name. Lookup, work and
 * insert share the transaction, so a name is stored only together with its step's changes.
 */
#include "norva-sqlite/src/migrations.hpp"

#include "norva-error/src/debug_form.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sqlite/src/transaction.hpp"

namespace norva::sqlite {

bool migration_applied(Connection& connection, std::string_view name) {
  Statement statement =
      connection.prepare_cached("SELECT name FROM norva_migrations WHERE name = ?1 LIMIT 1");
  statement.bind_all(name);
  return statement.step();
}

// Compares the name exactly as stored, letter case included, and looks only at the main schema, so
// temporary tables are not found.
bool table_exists(Connection& connection, std::string_view name) {
  Statement statement = connection.prepare_cached(
      "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name = ?1");
  statement.bind_all(name);
  return statement.step() && statement.int64(0) > 0;
}

void record_migration(Connection& connection, std::string_view name, platform::Env& env) {
  connection.execute("INSERT INTO norva_migrations (name, applied_at) VALUES (?1, ?2)", name,
                     platform::format_utc_millis(env.now()));
}

std::optional<int64_t> adopt_legacy_migrations(Connection& connection, int64_t minimum) {
  if (!table_exists(connection, "schema_migrations")) return std::nullopt;
  int64_t rows = 0;
  {
    // The inner block ends this statement before the DROP below; SQLite refuses to drop a table
    // while a SELECT on it is still active.
    Statement count = connection.prepare("SELECT COUNT(*) FROM schema_migrations");
    count.step();
    rows = count.int64(0);
  }
  // With a minimum of 7, a count of 5 leaves the table in place and 5 is returned, so the caller
  // must compare the result itself.
  if (rows >= minimum) connection.execute("DROP TABLE schema_migrations");
  return rows;
}

std::vector<std::string> apply_migrations(Connection& connection,
                                          std::span<const MigrationStep> steps,
                                          platform::Env& env) {
  std::vector<std::string> applied;
  WriteTransaction transaction(connection);
  connection.execute(kCreateMigrationsTable);
  for (const MigrationStep& step : steps) {
    // Sees names recorded earlier in this run too, so a name listed twice runs once.
    if (migration_applied(connection, step.name)) continue;
    if (step.run) {
      // Runs inside the open transaction, so it must not begin or commit one itself.
      step.run(connection);
    } else {
      for (const std::string& sql : step.statements) connection.prepare(sql).execute();
    }
    record_migration(connection, step.name, env);
    applied.push_back(step.name);
  }
  transaction.commit();
  return applied;
}

MigrationError::MigrationError(const SqliteError& error, std::exception_ptr cause)
    : Error("storage error during migration: " + std::string(error.what()), std::move(cause)) {}

std::vector<std::string> run_migrations(Connection& connection,
                                        std::span<const MigrationStep> steps, platform::Env& env) {
  try {
    return apply_migrations(connection, steps, env);
  } catch (const SqliteError& error) {
    // Only SqliteError is wrapped; another exception thrown by a step's function passes through as
    // it is.
    throw MigrationError(error, std::current_exception());
  }
}

std::string MigrationError::debug_text(bool pretty) const {
  return debug::tuple("Sqlite", debug::cause(cause(), pretty), pretty);
}

}  // namespace norva::sqlite
