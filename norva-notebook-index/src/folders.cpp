// Folders and folder items of the notebook index.
#include "norva-notebook-index/src/db.hpp"
#include "norva-notebook-index/src/storage_guard.hpp"
#include "norva-sqlite/src/transaction.hpp"

namespace norva::notebook_index {

using detail::index_storage;
using sqlite::Statement;
using sqlite::WriteTransaction;

namespace {

// The folder ?1 and every folder below it, at any depth. UNION (not UNION ALL) ends the walk on
// rows that already form a cycle.
constexpr std::string_view kFolderSubtree =
    "WITH RECURSIVE subtree(id) AS (SELECT ?1 UNION SELECT f.id FROM notebook_folders f JOIN "
    "subtree s ON f.parent_id = s.id)";

// The sort order that places a new child of `parent_id` after its last one.
int64_t next_sort_order(sqlite::Connection& db, std::optional<std::string_view> parent_id) {
  // A failure of this query only costs the folder its place at the end: 0 is used instead.
  try {
    // MAX over no rows is NULL, which COALESCE turns into -1, so the first child gets 0; children
    // at 0, 1 and 4 give 5, as gaps are not refilled. `IS` rather than `=` matters for the top
    // level: with a NULL parent `=` matches no row, whereas `IS` finds the folders whose parent_id
    // is NULL.
    return db
        .query_row(
            "SELECT COALESCE(MAX(sort_order), -1) + 1 FROM notebook_folders WHERE parent_id IS ?1",
            [](const Statement& s) { return s.int64(0); }, parent_id)
        .value_or(0);
  } catch (const sqlite::SqliteError&) {
    return 0;
  }
}

}  // namespace

// Sort orders count separately under each parent, so this flat list mixes the levels: the first
// children of all parents, each at 0, come before any second child. A caller that wants the tree
// has to group the rows by parent_id, which keeps the order within each group.
std::vector<NotebookFolder> NotebookIndex::select_folders() {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return index_storage([&] {
    return db.query_rows(
        "SELECT id, name, parent_id, sort_order, created_at FROM notebook_folders ORDER BY "
        "sort_order, name",
        [](const Statement& s) {
          return NotebookFolder{s.text("id"), s.text("name"), s.optional_text("parent_id"),
                                s.int64("sort_order"), s.text("created_at")};
        });
  });
}

NotebookFolder NotebookIndex::insert_folder(std::string_view name,
                                            std::optional<std::string_view> parent_id) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return index_storage([&] {
    // The record is filled first and its fields are then bound to the INSERT, so what is returned
    // equals the stored row without reading it back.
    NotebookFolder folder;
    folder.id = env_->new_uuid();
    folder.name = std::string(name);
    if (parent_id) folder.parent_id = std::string(*parent_id);
    folder.sort_order = next_sort_order(db, parent_id);
    folder.created_at = now();
    db.execute(
        "INSERT INTO notebook_folders (id, name, parent_id, sort_order, created_at) VALUES (?1, "
        "?2, ?3, ?4, ?5)",
        folder.id, folder.name, folder.parent_id, folder.sort_order, folder.created_at);
    return folder;
  });
}

void NotebookIndex::update_folder_name(std::string_view folder_id, std::string_view name) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  index_storage(
      [&] { db.execute("UPDATE notebook_folders SET name = ?1 WHERE id = ?2", name, folder_id); });
}

// Looks for the new parent in the subtree that starts at the moved folder. With A above B above C,
// moving A under C walks A, B, C, finds C and is refused; moving C under A walks only C and goes
// ahead. The walk begins with the folder itself, so a move into itself is caught by the same
// query. A move to the top level needs no check, as it cannot close a cycle.
void NotebookIndex::update_folder_parent(std::string_view folder_id,
                                         std::optional<std::string_view> parent_id) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  index_storage([&] {
    // A folder moved under itself or one of its own subfolders would leave the tree with a
    // cycle that no listing reaches from the top: refused.
    if (parent_id && db.query_row(
                           std::string(kFolderSubtree) + " SELECT 1 FROM subtree WHERE id = ?2",
                           [](const Statement&) { return true; }, folder_id, *parent_id)
                         .has_value()) {
      throw NotebookIndexError::folder_move_refused(std::string(folder_id),
                                                    std::string(*parent_id));
    }
    // Computed while the folder is still in its old place. If it already belongs to this parent,
    // its own row counts towards the maximum: among children 0, 1, 2, moving the first one gives
    // it 3 and so puts it last.
    int64_t sort_order = next_sort_order(db, parent_id);
    db.execute("UPDATE notebook_folders SET parent_id = ?1, sort_order = ?2 WHERE id = ?3",
               parent_id, sort_order, folder_id);
  });
}

void NotebookIndex::update_folder_sort_orders(std::span<const std::string> folder_ids) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  index_storage([&] {
    // One transaction for the whole list, since a half-applied renumbering would mix new positions
    // with old ones.
    WriteTransaction transaction(db);
    for (std::size_t i = 0; i < folder_ids.size(); ++i) {
      // Folders missing from the list keep their old number, which may then equal a new one. An id
      // listed twice ends with its later position: for [b, a, b], b gets 2 and a gets 1. An
      // unknown id changes nothing but still uses up its position.
      db.execute("UPDATE notebook_folders SET sort_order = ?1 WHERE id = ?2",
                 static_cast<int64_t>(i), folder_ids[i]);
    }
    transaction.commit();
  });
}

void NotebookIndex::delete_folder_rows(std::string_view folder_id) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  index_storage([&] {
    // The whole subtree goes, items of every level included, so that no folder is left with a
    // parent that no longer exists.
    WriteTransaction transaction(db);
    // Items must go before folders. The subtree is found through the rows of notebook_folders, so
    // once those were deleted the walk would yield only ?1, and the items of the deeper folders
    // would stay behind. Only the filing is removed; the notebooks' own rows are untouched.
    db.execute(std::string(kFolderSubtree) +
                   " DELETE FROM notebook_folder_items WHERE folder_id IN (SELECT id FROM "
                   "subtree)",
               folder_id);
    // Walks the tree again instead of reusing the first result; both statements run in the same
    // write transaction, so they see the same set of folders.
    db.execute(std::string(kFolderSubtree) +
                   " DELETE FROM notebook_folders WHERE id IN (SELECT id FROM subtree)",
               folder_id);
    transaction.commit();
  });
}

// Items filed by one insert_folder_items call share one added_at, and their order among themselves
// is not defined. A folder without items, or an unknown one, gives an empty list.
std::vector<FolderItem> NotebookIndex::select_folder_items(std::string_view folder_id) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return index_storage([&] {
    return db.query_rows(
        "SELECT folder_id, notebook_id, added_at FROM notebook_folder_items WHERE folder_id = ?1 "
        "ORDER BY added_at",
        [](const Statement& s) {
          return FolderItem{s.text("folder_id"), s.text("notebook_id"), s.text("added_at")};
        },
        folder_id);
  });
}

// The primary key of the table starts with folder_id and does not help a search by notebook alone;
// the index from migration 003 serves this query. Without an ORDER BY, the order of the ids is
// unspecified.
std::vector<std::string> NotebookIndex::select_notebook_folder_ids(std::string_view notebook_id) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return index_storage([&] {
    return db.query_rows(
        "SELECT folder_id FROM notebook_folder_items WHERE notebook_id = ?1",
        [](const Statement& s) { return s.text("folder_id"); }, notebook_id);
  });
}

namespace {
// The conflict target is the table's primary key. DO NOTHING leaves the existing row with its
// first added_at and counts as no changed row, which is what makes the total in
// insert_folder_items count new rows only.
constexpr std::string_view kInsertFolderItem =
    "INSERT INTO notebook_folder_items (folder_id, notebook_id, added_at) VALUES (?1, ?2, ?3) ON "
    "CONFLICT(folder_id, notebook_id) DO NOTHING";
}

void NotebookIndex::insert_folder_item(std::string_view folder_id, std::string_view notebook_id) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  index_storage([&] { db.execute(kInsertFolderItem, folder_id, notebook_id, now()); });
}

int64_t NotebookIndex::insert_folder_items(std::string_view folder_id,
                                           std::span<const std::string> notebook_ids) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return index_storage([&] {
    // Taken once, so the whole batch carries the same time. The `this->` is required: the local
    // variable hides the member function from its own initialiser onwards.
    const std::string now = this->now();
    int64_t inserted = 0;
    WriteTransaction transaction(db);
    for (const std::string& notebook_id : notebook_ids) {
      // Adds 1 for a new row and 0 for one already filed: with a in the folder, the list [a, b, a]
      // answers 1.
      inserted += db.execute(kInsertFolderItem, folder_id, notebook_id, now);
    }
    transaction.commit();
    return inserted;
  });
}

int64_t NotebookIndex::delete_folder_item(std::string_view folder_id,
                                          std::string_view notebook_id) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return index_storage([&] {
    return db.execute("DELETE FROM notebook_folder_items WHERE folder_id = ?1 AND notebook_id = ?2",
                      folder_id, notebook_id);
  });
}

int64_t NotebookIndex::delete_folder_items(std::string_view folder_id,
                                           std::span<const std::string> notebook_ids) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return index_storage([&] {
    int64_t deleted = 0;
    WriteTransaction transaction(db);
    for (const std::string& notebook_id : notebook_ids) {
      // A repeated id finds its row gone the second time and adds 0, so the total counts rows, not
      // list entries.
      deleted +=
          db.execute("DELETE FROM notebook_folder_items WHERE folder_id = ?1 AND notebook_id = ?2",
                     folder_id, notebook_id);
    }
    transaction.commit();
    return deleted;
  });
}

}  // namespace norva::notebook_index
