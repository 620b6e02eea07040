/*
 * Runs each operation on `user_assistants` as one call of access_.run, with its SQL and its bound
 * values side by side. Reads go through load_rows, which turns each result row into a
 * UserAssistantRow by column position. The changes that answer a row go through change_row, or do
 * the same by hand in insert: write, read the row back, then commit, all in one transaction.
 * remove and rebase are single statements and answer from the count of rows changed. A removed row
 * stays in the table with `deleted_at` set, and every statement but the INSERT filters it out.
 */
#include "norva-assistants-store/src/store.hpp"

#include <sqlite3.h>

#include <utility>

#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/src/error.hpp"
#include "norva-sqlite/src/transaction.hpp"

namespace norva::chat_sessions {

namespace {

using catalog::checked_optional_text;
using catalog::checked_text;

// Every statement selects the columns in the order read_row reads them. Times are stamped with
// the file's Env (now_stamp).

UserAssistantRow read_row(const sqlite::Statement& r) {
  // NULL has to be asked for first: assigning any blob, even one of no bytes, would set the
  // optional, and "no icon" would then look like an icon.
  std::optional<std::vector<uint8_t>> icon;
  if (!r.is_null(12)) icon = r.blob(12);
  // The numbers are positions in the SELECT lists, which are written out three times in this file.
  // A new column has to be added to all three at the same place, or the fields after it take their
  // neighbours' values.
  return UserAssistantRow{checked_text(r, 0),
                          checked_text(r, 1),
                          checked_text(r, 2),
                          checked_text(r, 3),
                          checked_text(r, 4),
                          checked_text(r, 5),
                          checked_optional_text(r, 6),
                          r.int64(7),
                          checked_text(r, 8),
                          checked_text(r, 9),
                          checked_optional_text(r, 10),
                          checked_optional_text(r, 11),
                          std::move(icon)};
}

std::string now_stamp(const catalog::CatalogAccess& access) {
  return platform::format_utc_millis(access.env().now());
}

std::vector<UserAssistantRow> load_rows(sqlite::Statement& statement) {
  std::vector<UserAssistantRow> rows;
  while (statement.step()) rows.push_back(read_row(statement));
  return rows;
}

// Takes the open connection rather than the store's access, so that get can call it alone and the
// changes can call it inside their own transaction. `id` is the primary key, so there is at most
// one row.
std::optional<UserAssistantRow> live_row(sqlite::Connection& db, std::string_view id) {
  sqlite::Statement s = db.prepare_cached(
      "SELECT id, name, icon, tint, instructions, base_agent_key, pinned_notebook_id, revision, "
      "created_at, updated_at, plugin_key, theme_json, icon_png FROM user_assistants "
      "WHERE id = ?1 AND deleted_at IS NULL");
  s.bind_all(id);
  std::vector<UserAssistantRow> rows = load_rows(s);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

// Runs one change of the live row `id` and reads it back in the same write transaction.
template <class... Args>
std::optional<UserAssistantRow> change_row(const catalog::CatalogAccess& access,
                                           std::string_view sql, std::string_view id,
                                           const Args&... args) {
  return access.run([&](sqlite::Connection& db) -> std::optional<UserAssistantRow> {
    sqlite::WriteTransaction tx(db);
    sqlite::Statement s = db.prepare_cached(sql);
    // `id` is bound as ?1 and `args` follow from ?2, so the SQL given to change_row must number
    // its placeholders that way.
    s.bind_all(id, args...);
    // No live row has this id, so the function leaves without a commit, and the caller gets
    // nullopt for an unknown id and a removed one alike.
    if (s.execute() == 0) return std::nullopt;
    std::optional<UserAssistantRow> row = live_row(db, id);
    tx.commit();
    return row;
  });
}

}  // namespace

std::optional<UserAssistantRow> UserAssistantStore::get(std::string_view id) {
  return access_.run([&](sqlite::Connection& db) { return live_row(db, id); });
}

std::vector<UserAssistantRow> UserAssistantStore::list() {
  return access_.run([&](sqlite::Connection& db) {
    // NOCASE gives Ann, bob, Cy where byte order would give Ann, Cy, bob. The id settles names
    // that differ only in case, which keeps the order the same from call to call.
    sqlite::Statement s = db.prepare_cached(
        "SELECT id, name, icon, tint, instructions, base_agent_key, pinned_notebook_id, revision, "
        "created_at, updated_at, plugin_key, theme_json, icon_png FROM user_assistants "
        "WHERE deleted_at IS NULL ORDER BY name COLLATE NOCASE, id");
    return load_rows(s);
  });
}

std::vector<UserAssistantRow> UserAssistantStore::list_for_plugin(std::string_view plugin_key) {
  return access_.run([&](sqlite::Connection& db) {
    sqlite::Statement s = db.prepare_cached(
        "SELECT id, name, icon, tint, instructions, base_agent_key, pinned_notebook_id, revision, "
        "created_at, updated_at, plugin_key, theme_json, icon_png FROM user_assistants "
        "WHERE plugin_key = ?1 AND deleted_at IS NULL ORDER BY name");
    s.bind_all(plugin_key);
    return load_rows(s);
  });
}

// A removed assistant still holds its id in the table, so inserting that id again breaks the
// primary key and fails.
UserAssistantRow UserAssistantStore::insert(std::string_view id, const UserAssistantDraft& draft,
                                            const std::optional<std::string>& theme_text) {
  return access_.run([&](sqlite::Connection& db) {
    sqlite::WriteTransaction tx(db);
    sqlite::Statement s = db.prepare_cached(
        "INSERT INTO user_assistants (id, name, icon, tint, instructions, base_agent_key, "
        "pinned_notebook_id, plugin_key, theme_json, revision, created_at, updated_at) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 1, ?10, ?10)");
    // The key column is NOT NULL, so an unset `base_agent_key` is stored as an empty text instead
    // of NULL. The one stamp bound as ?10 fills both times, which makes them equal on a new row.
    s.bind_all(id, draft.name, draft.icon, draft.tint, draft.instructions,
               draft.base_agent_key.value_or(""), draft.pinned_notebook_id, draft.plugin_key,
               theme_text, now_stamp(access_));
    s.execute();
    std::optional<UserAssistantRow> row = live_row(db, id);
    // Thrown before the commit, so a row that cannot be read back is not kept.
    if (!row) throw sqlite::SqliteError(SQLITE_NOTFOUND, "Query returned no rows");
    tx.commit();
    return std::move(*row);
  });
}

std::optional<UserAssistantRow> UserAssistantStore::update(std::string_view id,
                                                           const UserAssistantDraft& draft) {
  // Every field of the draft is written, so an unset `pinned_notebook_id` or `plugin_key` clears
  // the stored one. The revision is raised inside the SQL from the stored value, for example 1 to
  // 2, so no earlier read of it is needed.
  return change_row(access_,
                    "UPDATE user_assistants SET name = ?2, icon = ?3, tint = ?4, "
                    "instructions = ?5, base_agent_key = ?6, pinned_notebook_id = ?7, "
                    "plugin_key = ?8, revision = revision + 1, "
                    "updated_at = ?9 WHERE id = ?1 AND deleted_at IS NULL",
                    id, draft.name, draft.icon, draft.tint, draft.instructions,
                    draft.base_agent_key.value_or(""), draft.pinned_notebook_id, draft.plugin_key,
                    now_stamp(access_));
}

std::optional<UserAssistantRow> UserAssistantStore::store_theme(
    std::string_view id, const std::optional<std::string>& theme_text) {
  return change_row(access_,
                    "UPDATE user_assistants SET theme_json = ?2, revision = revision + 1, "
                    "updated_at = ?3 WHERE id = ?1 AND deleted_at IS NULL",
                    id, theme_text, now_stamp(access_));
}

// Passing nullopt sets the column to NULL and so takes the icon away; this too raises the
// revision.
std::optional<UserAssistantRow> UserAssistantStore::store_icon(
    std::string_view id, const std::optional<std::vector<uint8_t>>& png) {
  return change_row(access_,
                    "UPDATE user_assistants SET icon_png = ?2, revision = revision + 1, "
                    "updated_at = ?3 WHERE id = ?1 AND deleted_at IS NULL",
                    id, png, now_stamp(access_));
}

bool UserAssistantStore::remove(std::string_view id) {
  return access_.run([&](sqlite::Connection& db) {
    // The filter on `deleted_at` makes a second removal match nothing: it answers false and keeps
    // the first deletion's time and revision.
    sqlite::Statement s = db.prepare_cached(
        "UPDATE user_assistants SET deleted_at = ?2, revision = revision + 1 WHERE id = ?1 AND "
        "deleted_at IS NULL");
    s.bind_all(id, now_stamp(access_));
    return s.execute() > 0;
  });
}

int64_t UserAssistantStore::rebase(std::string_view plugin_key, std::string_view base_agent_key) {
  return access_.run([&](sqlite::Connection& db) {
    // Rows already on the new key are left out, so their revision and `updated_at` stay and they
    // are not counted. With three live rows of which one is already there, the answer is 2.
    sqlite::Statement s = db.prepare_cached(
        "UPDATE user_assistants SET base_agent_key = ?2, revision = revision + 1, "
        "updated_at = ?3 WHERE plugin_key = ?1 AND deleted_at IS NULL AND base_agent_key <> ?2");
    s.bind_all(plugin_key, base_agent_key, now_stamp(access_));
    return s.execute();
  });
}

}  // namespace norva::chat_sessions
