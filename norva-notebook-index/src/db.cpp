/*
 * Keeps an index of notebooks in one SQLite database: a registry row per notebook, a row saying
 * where its file lies, and a cache of the figures a listing shows. open migrates the database
 * first and then makes the one connection that the object keeps. Each method that reads or writes
 * locks mutex_ before it takes that connection, and runs its SQL inside index_storage. Changes
 * that span several statements share a WriteTransaction, committed as the last step. Storage rows
 * decide what is listed, and a cache row is joined to them by notebook id when there is one.
 */
#include "norva-notebook-index/src/db.hpp"

#include "norva-notebook-index/src/storage_guard.hpp"
#include "norva-sqlite/src/transaction.hpp"

namespace norva::notebook_index {

using detail::index_storage;
using sqlite::Statement;
using sqlite::WriteTransaction;

namespace {

// These words are what the storage_kind column holds. read_storage_entry compares with "external"
// when reading back, so the two have to change together.
const char* storage_kind(bool is_external) { return is_external ? "external" : "managed"; }

// Asks only whether a row exists, so the mapper ignores the columns. The caller must already hold
// the lock, since this takes the connection directly.
bool is_registered(sqlite::Connection& connection, std::string_view notebook_id) {
  return connection
      .query_row(
          "SELECT notebook_id FROM notebooks WHERE notebook_id = ?1",
          [](const Statement&) { return true; }, notebook_id)
      .has_value();
}

constexpr std::string_view kSelectProductId =
    "SELECT product_id FROM notebooks WHERE notebook_id = ?1";

// query_row wraps this result in a second optional: the outer one is empty when there is no such
// notebook, the inner one when the notebook has no product id.
std::optional<std::string> read_product_id(const Statement& s) {
  return s.optional_text("product_id");
}

// Both readers take the columns by position (in the order their SELECTs name them): the
// listing reads every row of these tables on each call.
NotebookStorageEntry read_storage_entry(const Statement& s) {
  return {s.text(0), s.text(1), s.text(2) == "external"};
}

// The cache row's columns in table order, from column `at` on.
ListingCacheEntry read_cache_entry(const Statement& s, int at) {
  // Reads 15 columns, `at` to `at + 14`. select_listing_cache starts at 0 and the joined listing
  // at 3, so a column added or moved here has to change in both SELECTs as well. Only stats_json
  // may be NULL.
  return ListingCacheEntry{
      .notebook_id = s.text(at),
      .file_mtime_ns = s.int64(at + 1),
      .file_len = s.int64(at + 2),
      .cached_at_ns = s.int64(at + 3),
      .name = s.text(at + 4),
      .status = s.text(at + 5),
      .file_count = s.int64(at + 6),
      .page_count = s.int64(at + 7),
      .processed_pages = s.int64(at + 8),
      .document_count = s.int64(at + 9),
      .running_workflow = s.int64(at + 10) != 0,
      .created_at = s.text(at + 11),
      .updated_at = s.text(at + 12),
      .metadata_json = s.text(at + 13),
      .stats_json = s.optional_text(at + 14),
  };
}

// The storage columns, then the cache columns (all NULL without a cache row).
ListingRow read_listing_row(const Statement& s) {
  ListingRow row{read_storage_entry(s)};
  // Column 3 is the cache table's own notebook id, which is NULL when the join found no cache row.
  // Without this test the required cache columns would be read from NULLs.
  if (!s.is_null(3)) row.cache = read_cache_entry(s, 3);
  return row;
}

}  // namespace

// The environment is kept as a plain pointer and not owned, so it must outlive the index.
NotebookIndex::NotebookIndex(std::filesystem::path path, sqlite::Connection connection,
                             NotebookIndexMigrationOutcome outcome, platform::Env& env)
    : path_(std::move(path)), connection_(std::move(connection)), outcome_(outcome), env_(&env) {}

NotebookIndex::NotebookIndex(NotebookIndex&&) noexcept = default;
NotebookIndex& NotebookIndex::operator=(NotebookIndex&&) noexcept = default;
NotebookIndex::~NotebookIndex() = default;

// The migration finishes before the lasting connection is opened, so later statements can rely on
// the current tables. Its outcome is kept in the object.
NotebookIndex NotebookIndex::open(const std::filesystem::path& path, platform::Env& env) {
  NotebookIndexMigrationOutcome outcome;
  try {
    outcome = migrate_notebook_index(path, env);
  } catch (const NotebookIndexMigrationError& error) {
    // Only migration errors are turned into an index error, with the original exception attached
    // as the cause; other exceptions pass through unchanged.
    throw NotebookIndexError::migration(error, std::current_exception());
  }
  // SQLite applies foreign_keys to a connection and not to the file, so it has to be set on each
  // open. The order of deletes in delete_notebook_rows reckons with it being on.
  sqlite::Connection connection = index_storage([&] {
    sqlite::Connection opened = sqlite::Connection::open(path.string());
    opened.set_journal_mode("WAL", env);
    opened.execute_batch("PRAGMA foreign_keys = ON;");
    return opened;
  });
  return NotebookIndex(path, std::move(connection), outcome, env);
}

// ---- Registry and storage ----

void NotebookIndex::insert_notebook_with_product(std::string_view notebook_id,
                                                 std::string_view product_id,
                                                 std::string_view title, std::string_view file_path,
                                                 bool is_external) {
  // Held until the method returns, so no other thread using this index can register the same id
  // between the check and the insert.
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  index_storage([&] {
    // A known id is an error here, raised before anything is written.
    // insert_notebook_without_product accepts one instead.
    if (is_registered(db, notebook_id)) {
      throw NotebookIndexError::notebook_already_registered(std::string(notebook_id));
    }
    // The clock is read once, so the creation, update, registration and last seen times of a new
    // notebook are equal.
    const std::string now = this->now();
    WriteTransaction transaction(db);
    // The registry row comes before the storage row, whose foreign key points at it.
    db.execute(
        "INSERT INTO notebooks (notebook_id, product_id, title, status, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, 'active', ?4, ?5)",
        notebook_id, product_id, title, now, now);
    // A path belongs to one notebook. If "a" is stored at this path and "b" is now registered
    // there, a's storage row goes while its registry row stays. select_notebook_by_db_path can
    // then give only "b" for the path.
    db.execute("DELETE FROM notebook_storage WHERE db_path = ?1 AND notebook_id <> ?2", file_path,
               notebook_id);
    db.execute(
        "INSERT INTO notebook_storage (notebook_id, db_path, storage_kind, registered_at, "
        "last_seen_at) VALUES (?1, ?2, ?3, ?4, ?5)",
        notebook_id, file_path, storage_kind(is_external), now, now);
    transaction.commit();
  });
}

// Can be repeated for the same notebook. A known id keeps its title, product id and creation time,
// and only its storage row is brought up to date; a new id gets a placeholder title and no product
// id.
void NotebookIndex::insert_notebook_without_product(std::string_view notebook_id,
                                                    std::string_view file_path, bool is_external) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  index_storage([&] {
    const std::string now = this->now();
    WriteTransaction transaction(db);
    if (!is_registered(db, notebook_id)) {
      db.execute(
          "INSERT INTO notebooks (notebook_id, product_id, title, status, created_at, "
          "updated_at) VALUES (?1, NULL, ?2, 'active', ?3, ?3)",
          notebook_id, "(untitled notebook)", now);
    }
    // Clears the path from any other notebook first, as when registering with a product; the
    // notebook's own row is spared so that the upsert below can update it.
    db.execute("DELETE FROM notebook_storage WHERE db_path = ?1 AND notebook_id <> ?2", file_path,
               notebook_id);
    // registered_at is missing from the update list on purpose of the upsert: a notebook whose
    // file moved gets the new path and last seen time but keeps the time it was first registered.
    db.execute(
        "INSERT INTO notebook_storage (notebook_id, db_path, storage_kind, registered_at, "
        "last_seen_at) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(notebook_id) DO UPDATE SET "
        "db_path = excluded.db_path, storage_kind = excluded.storage_kind, last_seen_at = "
        "excluded.last_seen_at",
        notebook_id, file_path, storage_kind(is_external), now, now);
    transaction.commit();
  });
}

// The path is compared as the stored text and not resolved, so another spelling of the same file
// may find nothing. An unknown path gives an empty result, not an error.
std::optional<std::string> NotebookIndex::select_notebook_by_db_path(std::string_view file_path) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return index_storage([&] {
    return db.query_row(
        "SELECT notebook_id FROM notebook_storage WHERE db_path = ?1",
        [](const Statement& s) { return s.text("notebook_id"); }, file_path);
  });
}

std::optional<NotebookStorageEntry> NotebookIndex::select_notebook_storage_of(
    std::string_view notebook_id) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return index_storage([&] {
    return db.query_row(
        "SELECT notebook_id, db_path, storage_kind FROM notebook_storage WHERE notebook_id = ?1",
        read_storage_entry, notebook_id);
  });
}

// The query names no order, so callers must not rely on one.
std::vector<NotebookStorageEntry> NotebookIndex::select_notebook_storage() {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return index_storage([&] {
    return db.query_rows("SELECT notebook_id, db_path, storage_kind FROM notebook_storage",
                         read_storage_entry);
  });
}

// Takes the notebook out of the listing but keeps its registry row, folder items and preferences.
// If the file turns up again, insert_notebook_without_product finds the id still registered and
// only adds the storage row. An unknown id changes nothing and raises no error.
void NotebookIndex::forget_notebook_storage(std::string_view notebook_id) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  index_storage([&] {
    WriteTransaction transaction(db);
    db.execute("DELETE FROM notebook_storage WHERE notebook_id = ?1", notebook_id);
    db.execute("DELETE FROM notebook_listing_cache WHERE notebook_id = ?1", notebook_id);
    transaction.commit();
  });
}

// Removes the notebook from all five tables in one transaction, where forget_notebook_storage
// clears only two. An id without rows is not an error.
void NotebookIndex::delete_notebook_rows(std::string_view notebook_id) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  index_storage([&] {
    WriteTransaction transaction(db);
    // Storage first: its foreign key keeps the notebooks row alive while it exists.
    db.execute("DELETE FROM notebook_storage WHERE notebook_id = ?1", notebook_id);
    db.execute("DELETE FROM notebook_folder_items WHERE notebook_id = ?1", notebook_id);
    db.execute("DELETE FROM notebook_preferences WHERE notebook_id = ?1", notebook_id);
    db.execute("DELETE FROM notebooks WHERE notebook_id = ?1", notebook_id);
    db.execute("DELETE FROM notebook_listing_cache WHERE notebook_id = ?1", notebook_id);
    transaction.commit();
  });
}

// Notebooks without a product id are included, with an empty value.
std::vector<RegistryProductId> NotebookIndex::select_registry_product_ids() {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return index_storage([&] {
    return db.query_rows("SELECT notebook_id, product_id FROM notebooks", [](const Statement& s) {
      return RegistryProductId{s.text("notebook_id"), s.optional_text("product_id")};
    });
  });
}

std::optional<std::string> NotebookIndex::select_registry_product_id(std::string_view notebook_id) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return index_storage([&] {
    // Flattens the two optionals, so an unknown notebook and one without a product id both give an
    // empty result. set_registry_product_id keeps them apart because it has to report the first.
    return db.query_row(kSelectProductId, read_product_id, notebook_id).value_or(std::nullopt);
  });
}

// Fills in a product id only where there is none. The test sits in the UPDATE itself, so a stored
// id is never overwritten. False means that nothing changed, either because the notebook is
// unknown or because it already has a product id.
bool NotebookIndex::backfill_registry_product_id(std::string_view notebook_id,
                                                 std::string_view product_id) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return index_storage([&] {
    return db.execute(
               "UPDATE notebooks SET product_id = ?1, updated_at = ?2 WHERE notebook_id = ?3 AND "
               "product_id IS NULL",
               product_id, now(), notebook_id) > 0;
  });
}

// Sets a product id once and refuses to change it. With "p1" stored, passing "p1" returns without
// touching updated_at, and passing "p2" throws a conflict that names both ids; an unknown notebook
// throws as well.
void NotebookIndex::set_registry_product_id(std::string_view notebook_id,
                                            std::string_view product_id) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  index_storage([&] {
    auto row = db.query_row(kSelectProductId, read_product_id, notebook_id);
    if (!row) throw NotebookIndexError::notebook_not_found(std::string(notebook_id));
    // The row exists from here on; what may still be empty is the product id in it.
    const std::optional<std::string>& stored = *row;
    if (stored) {
      if (*stored == product_id) return;
      throw NotebookIndexError::product_id_conflict(std::string(notebook_id), *stored,
                                                    std::string(product_id));
    }
    db.execute("UPDATE notebooks SET product_id = ?1, updated_at = ?2 WHERE notebook_id = ?3",
               product_id, now(), notebook_id);
  });
}

// Overwrites a different product id instead of refusing it. IS NOT also matches NULL, which <>
// would skip: NULL to "p1" and "p2" to "p1" both return true, while "p1" to "p1" returns false and
// leaves updated_at alone.
bool NotebookIndex::sync_registry_product_id(std::string_view notebook_id,
                                             std::string_view product_id) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return index_storage([&] {
    return db.execute(
               "UPDATE notebooks SET product_id = ?1, updated_at = ?2 WHERE notebook_id = ?3 AND "
               "product_id IS NOT ?1",
               product_id, now(), notebook_id) > 0;
  });
}

// ---- Listing cache ----

std::vector<ListingCacheEntry> NotebookIndex::select_listing_cache() {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return index_storage([&] {
    // The columns must stand in the order read_cache_entry expects, starting at 0. The storage
    // table is not consulted, so a cache row is returned whether or not its notebook has a storage
    // row.
    return db.query_rows(
        "SELECT notebook_id, file_mtime_ns, file_len, cached_at_ns, name, status, file_count, "
        "page_count, processed_pages, document_count, running_workflow, created_at, updated_at, "
        "metadata_json, stats_json FROM notebook_listing_cache",
        [](const Statement& s) { return read_cache_entry(s, 0); });
  });
}

// Returns one row for each storage row, with the cache attached if there is one. A notebook
// without a cache row still appears, and a cache row without a storage row does not.
std::vector<ListingRow> NotebookIndex::select_listing_rows() {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return index_storage([&] {
    // The count and the rows in one read.
    sqlite::ReadTransaction transaction(db);
    // The rows are large: room for them all is made first (the count is only a hint), so that
    // they are not moved as the list grows.
    std::vector<ListingRow> rows;
    // A missing or negative count becomes 0 before the cast, because a negative number turned into
    // size_t would ask for an enormous reservation.
    rows.reserve(static_cast<size_t>(
        db.query_row("SELECT COUNT(*) FROM notebook_storage", [](const Statement& s) {
            return std::max<int64_t>(s.int64(0), 0);
          }).value_or(0)));
    // The three storage columns come first, which is why the cache starts at column 3. Both tables
    // have a notebook_id, and reading by position keeps the two apart.
    Statement statement = db.prepare_cached(
        "SELECT s.notebook_id, s.db_path, s.storage_kind, c.notebook_id, c.file_mtime_ns, "
        "c.file_len, c.cached_at_ns, c.name, c.status, c.file_count, c.page_count, "
        "c.processed_pages, c.document_count, c.running_workflow, c.created_at, c.updated_at, "
        "c.metadata_json, c.stats_json FROM notebook_storage s LEFT JOIN notebook_listing_cache c "
        "ON c.notebook_id = s.notebook_id");
    while (statement.step()) rows.push_back(read_listing_row(statement));
    // Resets the cached statement before the transaction ends, so that it holds no open read and
    // can be used again on the next call.
    statement.reset();
    transaction.commit();
    return rows;
  });
}

// Writes all entries in one transaction, so an error in one leaves the cache as it was for all of
// them. If an id occurs twice, the later entry wins through the upsert; an empty span changes
// nothing.
void NotebookIndex::write_listing_cache(std::span<const ListingCacheEntry> entries) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  index_storage([&] {
    WriteTransaction transaction(db);
    for (const ListingCacheEntry& e : entries) {
      // An existing row has every column except its key replaced, so no old figure is left beside
      // new ones. A new column needs a place in the column list, the placeholders, the update list
      // and the bound values.
      db.execute(
          "INSERT INTO notebook_listing_cache (notebook_id, file_mtime_ns, file_len, "
          "cached_at_ns, name, status, file_count, page_count, processed_pages, document_count, "
          "running_workflow, created_at, updated_at, metadata_json, stats_json) VALUES (?1, ?2, "
          "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15) ON CONFLICT(notebook_id) DO "
          "UPDATE SET file_mtime_ns = excluded.file_mtime_ns, file_len = excluded.file_len, "
          "cached_at_ns = excluded.cached_at_ns, name = excluded.name, status = excluded.status, "
          "file_count = excluded.file_count, page_count = excluded.page_count, processed_pages "
          "= excluded.processed_pages, document_count = excluded.document_count, "
          "running_workflow = excluded.running_workflow, created_at = excluded.created_at, "
          "updated_at = excluded.updated_at, metadata_json = excluded.metadata_json, stats_json "
          "= excluded.stats_json",
          e.notebook_id, e.file_mtime_ns, e.file_len, e.cached_at_ns, e.name, e.status,
          e.file_count, e.page_count, e.processed_pages, e.document_count, e.running_workflow,
          e.created_at, e.updated_at, e.metadata_json, e.stats_json);
    }
    transaction.commit();
  });
}

}  // namespace norva::notebook_index
