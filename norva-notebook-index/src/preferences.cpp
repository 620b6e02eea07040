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

constexpr std::string_view kSelectPreferencesOf =
    NORVA_SELECT_PREFERENCES " WHERE notebook_id = ?1";
constexpr std::string_view kSelectAllPreferences = NORVA_SELECT_PREFERENCES " ORDER BY sort_order";
constexpr std::string_view kSelectStarred =
    NORVA_SELECT_PREFERENCES " WHERE is_starred = 1 AND trashed_at IS NULL ORDER BY sort_order";
constexpr std::string_view kSelectTrashed =
    NORVA_SELECT_PREFERENCES " WHERE trashed_at IS NOT NULL ORDER BY trashed_at DESC";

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

}  // namespace

std::vector<NotebookPreferences> NotebookIndex::select_preferences(std::string_view sql) {
  return index_storage([&] { return connection_.query_rows(sql, read_preferences); });
}

std::optional<NotebookPreferences> NotebookIndex::select_notebook_preferences(
    std::string_view notebook_id) {
  const std::lock_guard lock(*mutex_);
  return index_storage(
      [&] { return connection_.query_row(kSelectPreferencesOf, read_preferences, notebook_id); });
}

std::vector<NotebookPreferences> NotebookIndex::select_all_preferences() {
  const std::lock_guard lock(*mutex_);
  return select_preferences(kSelectAllPreferences);
}

std::vector<NotebookPreferences> NotebookIndex::select_starred_preferences() {
  const std::lock_guard lock(*mutex_);
  return select_preferences(kSelectStarred);
}

std::vector<NotebookPreferences> NotebookIndex::select_trashed_preferences() {
  const std::lock_guard lock(*mutex_);
  return select_preferences(kSelectTrashed);
}

void NotebookIndex::upsert_is_starred(std::string_view notebook_id, bool starred) {
  const std::lock_guard lock(*mutex_);
  index_storage([&] {
    connection_.execute(
        "INSERT INTO notebook_preferences (notebook_id, is_starred, sort_order, updated_at) "
        "VALUES (?1, ?2, 0, ?3) ON CONFLICT(notebook_id) DO UPDATE SET is_starred = "
        "excluded.is_starred, updated_at = excluded.updated_at",
        notebook_id, starred, now());
  });
}

void NotebookIndex::upsert_notebook_preferences(std::string_view notebook_id,
                                                const NotebookPreferenceUpdate& update) {
  const std::lock_guard lock(*mutex_);
  std::optional<NotebookPreferences> stored = select_notebook_preferences(notebook_id);
  bool starred = update.is_starred.value_or(stored ? stored->is_starred : false);
  std::optional<std::string> accent =
      update.color_accent ? *update.color_accent
                          : (stored ? stored->color_accent : std::optional<std::string>());
  int64_t sort_order = update.sort_order.value_or(stored ? stored->sort_order : 0);
  index_storage([&] {
    connection_.execute(
        "INSERT INTO notebook_preferences (notebook_id, is_starred, color_accent, sort_order, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(notebook_id) DO UPDATE SET "
        "is_starred = excluded.is_starred, color_accent = excluded.color_accent, sort_order = "
        "excluded.sort_order, updated_at = excluded.updated_at",
        notebook_id, starred, accent, sort_order, now());
  });
}

void NotebookIndex::upsert_trashed_at(std::string_view notebook_id) {
  const std::lock_guard lock(*mutex_);
  index_storage([&] {
    const std::string now = this->now();
    connection_.execute(
        "INSERT INTO notebook_preferences (notebook_id, is_starred, sort_order, trashed_at, "
        "updated_at) VALUES (?1, 0, 0, ?2, ?3) ON CONFLICT(notebook_id) DO UPDATE SET trashed_at "
        "= excluded.trashed_at, updated_at = excluded.updated_at",
        notebook_id, now, now);
  });
}

void NotebookIndex::clear_trashed_at(std::string_view notebook_id) {
  const std::lock_guard lock(*mutex_);
  index_storage([&] {
    connection_.execute(
        "UPDATE notebook_preferences SET trashed_at = NULL, updated_at = ?1 WHERE notebook_id = "
        "?2",
        now(), notebook_id);
  });
}

std::vector<std::string> NotebookIndex::delete_notebook_folder_items_and_preferences() {
  const std::lock_guard lock(*mutex_);
  std::vector<NotebookPreferences> trashed = select_trashed_preferences();
  std::vector<std::string> ids;
  if (trashed.empty()) return ids;
  for (const NotebookPreferences& row : trashed) ids.push_back(row.notebook_id);
  index_storage([&] {
    WriteTransaction transaction(connection_);
    for (const std::string& id : ids) {
      connection_.execute("DELETE FROM notebook_folder_items WHERE notebook_id = ?1", id);
      connection_.execute("DELETE FROM notebook_preferences WHERE notebook_id = ?1", id);
    }
    transaction.commit();
  });
  return ids;
}

}  // namespace norva::notebook_index
