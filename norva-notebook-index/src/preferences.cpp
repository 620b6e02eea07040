// Per-notebook preferences and the trash of the notebook index.
#include "norva-notebook-index/src/db.hpp"
#include "norva-notebook-index/src/storage_guard.hpp"
#include "norva-sqlite/src/transaction.hpp"

namespace norva::notebook_index {

using detail::index_storage;
using sqlite::Statement;
using sqlite::WriteTransaction;

namespace {

// The shared part of the statements below, as a literal so that each is a compile-time text.
#define NORVA_SELECT_PREFERENCES                                                           \
  "SELECT notebook_id, is_starred, color_accent, sort_order, trashed_at, updated_at FROM " \
  "notebook_preferences"

// The upserts below use notebook_id as their conflict target, so it is unique in the table and
// this query yields one row or none.
constexpr std::string_view kSelectPreferencesOf =
    NORVA_SELECT_PREFERENCES " WHERE notebook_id = ?1";
// Trashed notebooks are included. Rows with equal sort_order, such as the 0 that new rows start
// with, come in no fixed order.
constexpr std::string_view kSelectAllPreferences = NORVA_SELECT_PREFERENCES " ORDER BY sort_order";
// Trashing leaves is_starred as it was, so the trashed_at test is what keeps a starred notebook in
// the trash out of this list.
constexpr std::string_view kSelectStarred =
    NORVA_SELECT_PREFERENCES " WHERE is_starred = 1 AND trashed_at IS NULL ORDER BY sort_order";
// Puts the most recently trashed first. Comparing the times as text works because they share one
// fixed-width form, year first.
constexpr std::string_view kSelectTrashed =
    NORVA_SELECT_PREFERENCES " WHERE trashed_at IS NOT NULL ORDER BY trashed_at DESC";

// Columns are fetched by name, so each name used here must stay in NORVA_SELECT_PREFERENCES,
// whatever the order there.
NotebookPreferences read_preferences(const Statement& s) {
  return NotebookPreferences{
      .notebook_id = s.text("notebook_id"),
      .is_starred = s.int64("is_starred") == 1,
      .color_accent = s.optional_text("color_accent"),
      .sort_order = s.int64("sort_order"),
      .trashed_at = s.optional_text("trashed_at"),
      .updated_at = s.text("updated_at"),
  };
}

// Takes no lock itself: the caller must already hold mutex_ and pass the locked connection. It
// also serves inside a write transaction, as when the trash is emptied.
std::vector<NotebookPreferences> select_preferences(sqlite::Connection& db, std::string_view sql) {
  return index_storage([&] { return db.query_rows(sql, read_preferences); });
}

// Kept apart from the public select so that upsert_notebook_preferences can read the row while it
// already holds mutex_ and has its transaction open.
std::optional<NotebookPreferences> preferences_of(sqlite::Connection& db,
                                                  std::string_view notebook_id) {
  return index_storage(
      [&] { return db.query_row(kSelectPreferencesOf, read_preferences, notebook_id); });
}

}  // namespace

std::optional<NotebookPreferences> NotebookIndex::select_notebook_preferences(
    std::string_view notebook_id) {
  const MutexLock lock(mutex_);
  return preferences_of(locked_connection(), notebook_id);
}

std::vector<NotebookPreferences> NotebookIndex::select_all_preferences() {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return select_preferences(db, kSelectAllPreferences);
}

std::vector<NotebookPreferences> NotebookIndex::select_starred_preferences() {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return select_preferences(db, kSelectStarred);
}

std::vector<NotebookPreferences> NotebookIndex::select_trashed_preferences() {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return select_preferences(db, kSelectTrashed);
}

// A notebook without a row gets one with sort_order 0. For an existing row the conflict branch
// sets just the star and updated_at, so accent, sort order and trash mark survive.
void NotebookIndex::upsert_is_starred(std::string_view notebook_id, bool starred) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  index_storage([&] {
    db.execute(
        "INSERT INTO notebook_preferences (notebook_id, is_starred, sort_order, updated_at) "
        "VALUES (?1, ?2, 0, ?3) ON CONFLICT(notebook_id) DO UPDATE SET is_starred = "
        "excluded.is_starred, updated_at = excluded.updated_at",
        notebook_id, starred, now());
  });
}

// Merges the update with the stored row in memory, then writes all merged fields back, so a field
// missing from the update is rewritten with its old value or, without a row, its default.
void NotebookIndex::upsert_notebook_preferences(std::string_view notebook_id,
                                                const NotebookPreferenceUpdate& update) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  index_storage([&] {
    // The stored row is read and rewritten in one write transaction, so that a change made
    // meanwhile through another connection is not overwritten with what was read before it.
    WriteTransaction transaction(db);
    std::optional<NotebookPreferences> stored = preferences_of(db, notebook_id);
    bool starred = update.is_starred.value_or(stored ? stored->is_starred : false);
    // The outer optional tells whether to change the accent, the inner one what to. With "teal"
    // stored, an unset update gives "teal", one holding nullopt gives none, and one holding "red"
    // gives "red".
    std::optional<std::string> accent =
        update.color_accent ? *update.color_accent
                            : (stored ? stored->color_accent : std::optional<std::string>());
    int64_t sort_order = update.sort_order.value_or(stored ? stored->sort_order : 0);
    // trashed_at is not among the columns, so a new row starts outside the trash and an existing
    // row keeps its mark.
    db.execute(
        "INSERT INTO notebook_preferences (notebook_id, is_starred, color_accent, sort_order, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(notebook_id) DO UPDATE SET "
        "is_starred = excluded.is_starred, color_accent = excluded.color_accent, sort_order = "
        "excluded.sort_order, updated_at = excluded.updated_at",
        notebook_id, starred, accent, sort_order, now());
    transaction.commit();
  });
}

// The zeros for star and sort order apply to a new row alone. Trashing a notebook that is already
// in the trash moves its trashed_at to the present.
void NotebookIndex::upsert_trashed_at(std::string_view notebook_id) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  index_storage([&] {
    // The clock is read once so that trashed_at and updated_at hold the same instant.
    const std::string now = this->now();
    db.execute(
        "INSERT INTO notebook_preferences (notebook_id, is_starred, sort_order, trashed_at, "
        "updated_at) VALUES (?1, 0, 0, ?2, ?3) ON CONFLICT(notebook_id) DO UPDATE SET trashed_at "
        "= excluded.trashed_at, updated_at = excluded.updated_at",
        notebook_id, now, now);
  });
}

// A plain UPDATE, so an unknown notebook gets no row. A row that is not in the trash still has its
// updated_at renewed.
void NotebookIndex::clear_trashed_at(std::string_view notebook_id) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  index_storage([&] {
    db.execute(
        "UPDATE notebook_preferences SET trashed_at = NULL, updated_at = ?1 WHERE notebook_id = "
        "?2",
        now(), notebook_id);
  });
}

// Returns the removed ids, most recently trashed first, or an empty list when the trash was empty.
// Rows in the other index tables are not touched here.
std::vector<std::string> NotebookIndex::delete_notebook_folder_items_and_preferences() {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  std::vector<std::string> ids;
  index_storage([&] {
    // The trash is read in the write transaction that empties it: a notebook restored meanwhile
    // through another connection keeps its rows.
    WriteTransaction transaction(db);
    for (const NotebookPreferences& row : select_preferences(db, kSelectTrashed)) {
      ids.push_back(row.notebook_id);
    }
    for (const std::string& id : ids) {
      // Matches on the notebook alone, so it leaves every folder it was filed in.
      db.execute("DELETE FROM notebook_folder_items WHERE notebook_id = ?1", id);
      db.execute("DELETE FROM notebook_preferences WHERE notebook_id = ?1", id);
    }
    transaction.commit();
  });
  return ids;
}

}  // namespace norva::notebook_index
