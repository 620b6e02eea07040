/*
 * Keeps one row per installed plugin, keyed by plugin key, and supplies the migration steps for
 * its table. The store's methods each run one statement inside access_.run, and both reads share
 * one column list and one row reader. The path column is meant to hold a bare file name: the
 * second migration step reduces older values with plugin_file_name, while upsert stores what it is
 * given.
 */
#include "norva-plugins/src/installed.hpp"

#include <utility>

#include "norva-error/src/no_destructor.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::plugins {

namespace {

using catalog::checked_optional_text;
using catalog::checked_text;
using sqlite::Connection;

// The column order is the one read_row expects by index, so change both together. The trailing
// space separates the clause that callers append.
constexpr std::string_view kSelectRow =
    "SELECT key, name, version, sha256, path, trust, signer_key_id, installed_at FROM plugins ";

PluginRow read_row(const sqlite::Statement& r) {
  return PluginRow{checked_text(r, 0),          checked_text(r, 1), checked_text(r, 2),
                   checked_text(r, 3),          checked_text(r, 4), checked_text(r, 5),
                   checked_optional_text(r, 6), checked_text(r, 7)};
}

// "010_plugin_paths_to_file_names": the plugins table keeps file names, not paths.
void migrate_plugin_paths(Connection& connection) {
  std::vector<std::pair<std::string, std::string>> rows;
  {
    // All rows are read and the statement is closed before the first update, so the table is not
    // changed under an open cursor.
    sqlite::Statement select = connection.prepare("SELECT key, path FROM plugins");
    while (select.step()) rows.emplace_back(select.text(0), select.text(1));
  }
  for (const auto& [key, path] : rows) {
    std::optional<std::string> name = plugin_file_name(path);
    // A path with no usable file name stays as it is. A bare name is skipped, so running the step
    // again changes nothing.
    if (name && *name != path) {
      connection.execute("UPDATE plugins SET path = ?2 WHERE key = ?1", key, *name);
    }
  }
}

// Order matters: the second step reads the table the first creates. user_assistants must already
// exist, and SQLite refuses to add a column twice, so the first step cannot be repeated on the
// same database.
std::vector<sqlite::MigrationStep> make_steps() {
  return {
      {"008_plugins",
       {"CREATE TABLE IF NOT EXISTS plugins (key TEXT NOT NULL PRIMARY KEY,name TEXT NOT "
        "NULL,version TEXT NOT NULL,sha256 TEXT NOT NULL,path TEXT NOT NULL,trust TEXT NOT "
        "NULL,signer_key_id TEXT,installed_at TEXT NOT NULL)",
        "ALTER TABLE user_assistants ADD COLUMN plugin_key TEXT"},
       {}},
      {"010_plugin_paths_to_file_names", {}, migrate_plugin_paths},
  };
}

}  // namespace

std::optional<PluginRow> InstalledPluginStore::get(std::string_view key) {
  return access_.run([&](Connection& db) {
    return db.query_row(std::string(kSelectRow) + "WHERE key = ?1", read_row, key);
  });
}

// Names that differ only in ASCII case compare equal under NOCASE; the unique key then settles
// their order.
std::vector<PluginRow> InstalledPluginStore::list() {
  return access_.run([&](Connection& db) {
    return db.query_rows(std::string(kSelectRow) + "ORDER BY name COLLATE NOCASE, key", read_row);
  });
}

// An existing key has every other column replaced, including installed_at. A null signer_key_id
// overwrites an earlier one, so no old signer stays on an unsigned replacement.
void InstalledPluginStore::upsert(const PluginRow& row) {
  access_.run([&](Connection& db) {
    db.execute(
        "INSERT INTO plugins (key, name, version, sha256, path, trust, signer_key_id, "
        "installed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(key) DO UPDATE SET "
        "name = excluded.name, version = excluded.version, sha256 = excluded.sha256, path = "
        "excluded.path, trust = excluded.trust, signer_key_id = excluded.signer_key_id, "
        "installed_at = excluded.installed_at",
        row.key, row.name, row.version, row.sha256, row.path, row.trust, row.signer_key_id,
        row.installed_at);
  });
}

// False means there was no such row. Only the row goes: the plugin's file and
// user_assistants.plugin_key are not touched.
bool InstalledPluginStore::remove(std::string_view key) {
  return access_.run(
      [&](Connection& db) { return db.execute("DELETE FROM plugins WHERE key = ?1", key) > 0; });
}

std::span<const sqlite::MigrationStep> installed_plugin_schema_steps() {
  // Built on the first call; the returned span points into this vector, which therefore has to be
  // static.
  static const norva::NoDestructor<std::vector<sqlite::MigrationStep>> steps(make_steps());
  return *steps;
}

catalog::CatalogSchemaModule installed_plugin_schema_module() {
  return {"installed plugins", installed_plugin_schema_steps()};
}

// For "plugins/./a.norvapl/" the parts are "plugins", ".", "a.norvapl" and "", and the result is
// "a.norvapl". An empty path or "/" has no part that counts and gives nullopt.
std::optional<std::string> plugin_file_name(std::string_view stored_path) {
  // Components are separated by "/"; empty and "." components do not count.
  std::optional<std::string_view> last;
  std::size_t start = 0;
  while (start <= stored_path.size()) {
    std::size_t end = stored_path.find('/', start);
    if (end == std::string_view::npos) end = stored_path.size();
    std::string_view part = stored_path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  // Only the last part is tested for "..": "a/.." gives nullopt, while "../a" gives "a".
  if (!last || *last == "..") return std::nullopt;
  return std::string(*last);
}

}  // namespace norva::plugins
