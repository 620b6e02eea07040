// The notebook index `notebooks.norvadb` lists all notebooks of a workspace (id, title, product
// id) and records where each one's file is, plus the folder tree, per-notebook
// preferences and trash, and the listing cache.
//
// Ownership: a NotebookIndex owns one read-write connection (WAL journal, 5000 ms busy timeout,
// foreign keys enforced), opened after the migrations ran on a connection of their own. The
// kit keeps one index for its life.
//
// Threads: any thread may call any operation at any time; the index serialises the use of its
// connection with its own (plain) mutex, held for one operation. (Other processes reach the file
// through their own connections; SQLite's locks and the busy timeout order them.)
//
// Errors: every operation throws NotebookIndexError. A storage failure is its Sqlite kind
// ("storage error: {}") with the SqliteError as cause; a multi-statement write is one
// write transaction ("BEGIN IMMEDIATE"), rolled back whole on failure. A statement that matches no
// row is no error.
//
// Times: each writing operation takes the current time once from the Env it was opened with
// and uses that text for every column and row it writes.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-notebook-index/src/error.hpp"
#include "norva-notebook-index/src/migrations.hpp"
#include "norva-notebook-index/src/records.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::notebook_index {

class NotebookIndex {
  // Migrates the file (created when missing), then opens the working connection. A migration
  // failure is the Migration kind, a failure to open or set up the connection the Sqlite kind.
 public:
  static NotebookIndex open(const std::filesystem::path& path, platform::Env& env);

  NotebookIndex(NotebookIndex&&) noexcept;
  NotebookIndex& operator=(NotebookIndex&&) noexcept;
  ~NotebookIndex();

  const std::filesystem::path& path() const noexcept { return path_; }
  NotebookIndexMigrationOutcome migration_outcome() const noexcept { return outcome_; }

  // ---- Folders ----
  // Every folder, ordered by sort order, then name.
  std::vector<NotebookFolder> select_folders() EXCLUDES(mutex_);
  // A new folder with a fresh UUID, placed after the parent's last child.
  NotebookFolder insert_folder(std::string_view name, std::optional<std::string_view> parent_id)
      EXCLUDES(mutex_);
  void update_folder_name(std::string_view folder_id, std::string_view name) EXCLUDES(mutex_);
  // Moves the folder under `parent_id` (none: top level), after that parent's last child.
  // FolderMoveRefused when the parent is the folder itself or lies below it.
  void update_folder_parent(std::string_view folder_id, std::optional<std::string_view> parent_id)
      EXCLUDES(mutex_);
  // Sets each listed folder's sort order to its position in the list (from 0).
  void update_folder_sort_orders(std::span<const std::string> folder_ids) EXCLUDES(mutex_);
  // Deletes the folder and every folder below it, with all their items, in one transaction.
  void delete_folder_rows(std::string_view folder_id) EXCLUDES(mutex_);

  // ---- Folder items ----
  std::vector<FolderItem> select_folder_items(std::string_view folder_id) EXCLUDES(mutex_);
  std::vector<std::string> select_notebook_folder_ids(std::string_view notebook_id)
      EXCLUDES(mutex_);
  // Files the notebook in the folder; filing it again keeps the first `added_at`.
  void insert_folder_item(std::string_view folder_id, std::string_view notebook_id)
      EXCLUDES(mutex_);
  // Files each notebook in one transaction; answers how many rows were new.
  int64_t insert_folder_items(std::string_view folder_id, std::span<const std::string> notebook_ids)
      EXCLUDES(mutex_);
  int64_t delete_folder_item(std::string_view folder_id, std::string_view notebook_id)
      EXCLUDES(mutex_);
  // Takes each notebook out of the folder in one transaction; answers how many rows went. A
  // notebook that is not in the folder is no error.
  int64_t delete_folder_items(std::string_view folder_id, std::span<const std::string> notebook_ids)
      EXCLUDES(mutex_);

  // ---- Preferences and trash ----
  std::optional<NotebookPreferences> select_notebook_preferences(std::string_view notebook_id)
      EXCLUDES(mutex_);
  std::vector<NotebookPreferences> select_all_preferences() EXCLUDES(mutex_);
  // Starred and not in the trash, by sort order.
  std::vector<NotebookPreferences> select_starred_preferences() EXCLUDES(mutex_);
  // In the trash, most recently trashed first.
  std::vector<NotebookPreferences> select_trashed_preferences() EXCLUDES(mutex_);
  void upsert_is_starred(std::string_view notebook_id, bool starred) EXCLUDES(mutex_);
  // Merges the update into the stored row (or the defaults) and writes it; the trash time is
  // never touched.
  void upsert_notebook_preferences(std::string_view notebook_id,
                                   const NotebookPreferenceUpdate& update) EXCLUDES(mutex_);
  // Puts the notebook in the trash (again: moves the trash time forward).
  void upsert_trashed_at(std::string_view notebook_id) EXCLUDES(mutex_);
  void clear_trashed_at(std::string_view notebook_id) EXCLUDES(mutex_);
  // Empties the trash: deletes the folder items and the preference row of every trashed
  // notebook, and answers their ids, most recently trashed first.
  std::vector<std::string> delete_notebook_folder_items_and_preferences() EXCLUDES(mutex_);

  // ---- Registry and storage ----
  // Fails with NotebookAlreadyRegistered for a known id; otherwise registers the notebook with
  // its product, title and file, freeing the path from any other notebook.
  void insert_notebook_with_product(std::string_view notebook_id, std::string_view product_id,
                                    std::string_view title, std::string_view file_path,
                                    bool is_external) EXCLUDES(mutex_);
  // Registers the notebook (kept when known) and its file, replacing its storage row.
  void insert_notebook_without_product(std::string_view notebook_id, std::string_view file_path,
                                       bool is_external) EXCLUDES(mutex_);
  std::optional<std::string> select_notebook_by_db_path(std::string_view file_path)
      EXCLUDES(mutex_);
  std::optional<NotebookStorageEntry> select_notebook_storage_of(std::string_view notebook_id)
      EXCLUDES(mutex_);
  std::vector<NotebookStorageEntry> select_notebook_storage() EXCLUDES(mutex_);
  // Deletes the notebook's storage and cache rows; its registry row, items and preferences stay.
  void forget_notebook_storage(std::string_view notebook_id) EXCLUDES(mutex_);
  // Deletes every row of the notebook from every table.
  void delete_notebook_rows(std::string_view notebook_id) EXCLUDES(mutex_);
  std::vector<RegistryProductId> select_registry_product_ids() EXCLUDES(mutex_);
  // None both for an unregistered notebook and for one without a product id.
  std::optional<std::string> select_registry_product_id(std::string_view notebook_id)
      EXCLUDES(mutex_);
  // Sets the product id only where none is stored; answers whether a row changed.
  bool backfill_registry_product_id(std::string_view notebook_id, std::string_view product_id)
      EXCLUDES(mutex_);
  // NotebookNotFound for an unknown notebook, ProductIdConflict when another product id is
  // stored; the same one is left alone.
  void set_registry_product_id(std::string_view notebook_id, std::string_view product_id)
      EXCLUDES(mutex_);
  // Writes the product id whenever the stored one differs (NULL included).
  bool sync_registry_product_id(std::string_view notebook_id, std::string_view product_id)
      EXCLUDES(mutex_);

  // ---- Listing cache ----
  std::vector<ListingCacheEntry> select_listing_cache() EXCLUDES(mutex_);
  // Every storage row (in the order select_notebook_storage gives them) with its cache row, in
  // one statement.
  std::vector<ListingRow> select_listing_rows() EXCLUDES(mutex_);
  // Inserts or replaces each entry, in one transaction.
  void write_listing_cache(std::span<const ListingCacheEntry> entries) EXCLUDES(mutex_);

 private:
  NotebookIndex(std::filesystem::path path, sqlite::Connection connection,
                NotebookIndexMigrationOutcome outcome, platform::Env& env);

  std::string now() const { return platform::format_utc_millis(env_->now()); }
  // The connection, to the holder of the lock: an operation takes it once, under its lock, and
  // hands it to the statements it runs.
  sqlite::Connection& locked_connection() REQUIRES(mutex_) { return connection_; }

  std::filesystem::path path_;
  // Serialises every use of the connection; each operation holds it once, for its whole length,
  // and never calls another public operation. An operation that reads what it then writes, or
  // writes more than one statement, does so in one write transaction (BEGIN IMMEDIATE).
  Mutex mutex_;
  sqlite::Connection connection_ GUARDED_BY(mutex_);
  NotebookIndexMigrationOutcome outcome_;
  platform::Env* env_;
};

// Opens the index at `path` (the kit's opener).
inline NotebookIndex open_notebook_index(const std::filesystem::path& path, platform::Env& env) {
  return NotebookIndex::open(path, env);
}

}  // namespace norva::notebook_index
