// The changing operations over sources and rows, and the paged and searched reads.
#include <fmt/format.h>

#include <utility>

#include "norva-context/src/db.hpp"
#include "norva-context/src/fold.hpp"
#include "norva-context/src/store_ops.hpp"
#include "norva-context/src/views.hpp"
#include "norva-json/src/text.hpp"
#include "norva-sqlite/src/transaction.hpp"

namespace norva::context {

namespace {

using sqlite::Connection;
using sqlite::Statement;
using sqlite::WriteTransaction;

// Whether the update changes how the source's rows were read, which makes its saved versions
// stale.
bool changes_reading(const SourceRecord& stored, const SourceRecordUpdate& update) {
  // Only a field that is present and differs from the stored value counts. An optional column that
  // is still empty differs from whatever value is given: a stored header row of none updated to 1
  // is a change, 1 updated to 1 is not.
  return (update.key_columns && *update.key_columns != stored.key_columns) ||
         (update.column_map && stored.column_map != update.column_map) ||
         (update.sheet_name && stored.sheet_name != update.sheet_name) ||
         (update.header_row && stored.header_row != update.header_row);
}

// Reads the whole record, lays the present fields over it and writes all eleven columns back, so
// absent fields are rewritten with the value just read. The read and the write must therefore
// share one transaction, which update_source holds around this call.
std::optional<SourceRecord> update_fields(Connection& db, std::string_view id,
                                          const SourceRecordUpdate& update) {
  std::optional<SourceRecord> found = detail::get_source(db, id);
  if (!found) return std::nullopt;
  SourceRecord r = std::move(*found);
  if (update.name) r.name = *update.name;
  if (update.description) r.description = *update.description;
  if (update.key_columns) r.key_columns = *update.key_columns;
  if (update.column_names) r.column_names = *update.column_names;
  if (update.column_map) r.column_map = *update.column_map;
  if (update.row_count) r.row_count = *update.row_count;
  if (update.file_hash) r.file_hash = *update.file_hash;
  if (update.role) {
    // A blank role empties the column instead of storing blanks, so a source without a role has
    // one form only.
    if (json::is_blank(*update.role)) {
      r.role.reset();
    } else {
      r.role = *update.role;
    }
  }
  if (update.sheet_name) r.sheet_name = *update.sheet_name;
  if (update.header_row) r.header_row = *update.header_row;
  if (update.updated_at) r.updated_at = *update.updated_at;
  db.execute(
      "UPDATE context_sources SET name = ?1, description = ?2, key_columns = ?3, column_names = "
      "?4, column_map = ?5, row_count = ?6, file_hash = ?7, role = ?8, sheet_name = ?9, "
      "header_row = ?10, updated_at = ?11 WHERE id = ?12",
      r.name, r.description, r.key_columns, r.column_names, r.column_map, r.row_count, r.file_hash,
      r.role, r.sheet_name, r.header_row, r.updated_at, id);
  // Read back from the table, so the caller gets the row as it is now stored.
  return detail::get_source(db, id);
}

// Counts the rows in the table rather than adding a difference to the old count, so it must run
// after the rows have changed and in the same transaction. With 120 rows stored and 30 just
// inserted it writes 150.
void recount(Connection& db, std::string_view source_id, std::string_view now) {
  db.execute(
      "UPDATE context_sources SET updated_at = ?2, row_count = (SELECT COUNT(*) FROM "
      "context_data WHERE source_id = ?1) WHERE id = ?1",
      source_id, now);
}

// The page of `sql_paged` ("... LIMIT ?{n} OFFSET ?{n+1}") or `sql_rest` ("... LIMIT -1 OFFSET
// ?{n}") or `sql_all`, by the limit and offset rules of rows_page; `bind` binds the leading
// parameters.
template <class Bind>
std::vector<RowRecord> page_rows(Connection& db, std::string_view sql_paged,
                                 std::string_view sql_rest, std::string_view sql_all, int leading,
                                 int64_t limit, int64_t offset, Bind&& bind) {
  // A negative offset counts as 0, and a limit of 0 or less means no limit. Limit 0 with offset 20
  // takes `sql_rest`, because SQLite accepts OFFSET only after a LIMIT, and -1 there means
  // unbounded.
  if (offset < 0) offset = 0;
  std::string_view sql = sql_all;
  if (limit > 0) {
    sql = sql_paged;
  } else if (offset > 0) {
    sql = sql_rest;
  }
  Statement s = db.prepare_cached(sql);
  bind(s);
  // These branches must mirror the choice of text above, since each text has its own number of
  // parameters. With `leading` 2, limit 50 and offset 100, ?3 gets 50 and ?4 gets 100; without a
  // limit, the offset itself moves to ?3.
  if (limit > 0) {
    s.bind_at(leading + 1, limit);
    s.bind_at(leading + 2, offset);
  } else if (offset > 0) {
    s.bind_at(leading + 1, offset);
  }
  std::vector<RowRecord> rows;
  while (s.step()) {
    rows.push_back(
        RowRecord{s.text("id"), s.text("source_id"), s.text("key_value"), s.text("data")});
  }
  return rows;
}

}  // namespace

// The answer holds only while the lock is held. The methods that write a role therefore repeat the
// check inside their own transaction.
void ContextStore::ensure_role_free(std::string_view role, std::optional<std::string_view> except) {
  const MutexLock lock(mutex_);
  Connection& c = db();
  detail::storage([&] { detail::ensure_role_free(c, role, except); });
}

SourceRecord ContextStore::insert_source(SourceRecord record,
                                         std::optional<std::vector<uint8_t>> content,
                                         std::optional<std::string> content_type) {
  const MutexLock lock(mutex_);
  Connection& c = db();
  return detail::storage([&] {
    WriteTransaction tx(c);
    if (record.role) detail::ensure_role_free(c, *record.role, std::nullopt);
    if (!record.column_map) record.column_map = "{}";
    // The record itself is the answer here, not a fresh read, so import steps the caller left in
    // it are dropped. Only create_source_with_rows stores steps, from its own argument.
    record.import_steps.reset();
    detail::insert_source(c, record, content, content_type);
    // Runs after the insert and before the commit, so the new source and the views that follow
    // from it become visible together.
    detail::sync_views(c);
    tx.commit();
    detail::release_wal(c);
    return std::move(record);
  });
}

SourceRecord ContextStore::create_source_with_rows(const SourceRecord& record,
                                                   std::span<const PreparedRow> rows,
                                                   std::optional<std::string> import_steps,
                                                   ViewGuard guard) {
  // Hands all the rows over as a single batch, so both overloads share one write path. The feed
  // runs before this call returns, which keeps the captured span valid.
  return create_source_with_rows(
      record, [&](const PreparedRowWriter& write) { write(rows); }, rows.size(),
      std::move(import_steps), guard);
}

SourceRecord ContextStore::create_source_with_rows(const SourceRecord& record,
                                                   const PreparedRowFeed& rows,
                                                   uint64_t expected_rows,
                                                   std::optional<std::string> import_steps,
                                                   ViewGuard guard) {
  const MutexLock lock(mutex_);
  Connection& c = db();
  platform::Env& env = *env_;
  return detail::storage([&] {
    {
      WriteTransaction tx(c);
      if (record.role) detail::ensure_role_free(c, *record.role, std::nullopt);
      // Checked again here, against the sources as this transaction sees them: a source made
      // since the caller's own check could have changed the plan.
      if (guard == ViewGuard::RefuseTakeover) {
        // Must come before the insert below, so that the new source is compared with the others
        // and not with itself. A refusal throws before anything is written.
        if (std::optional<std::string> refusal =
                view_takeover_refusal(detail::select_sources(c), record.name, record.role)) {
          throw ContextStoreError::view_takeover(std::move(*refusal));
        }
      }
      detail::insert_source(c, record, std::nullopt, std::nullopt);
      // The steps come from the argument; whatever `record.import_steps` holds is not used here.
      c.execute("UPDATE context_sources SET import_steps = ?1 WHERE id = ?2", import_steps,
                record.id);
      detail::RowWriter writer(c, record.id, expected_rows, env);
      // The feed may call back many times, and each batch goes straight to the writer. If the feed
      // throws, control leaves this block before the commit, and the source goes away along with
      // the rows already written.
      rows([&](std::span<const PreparedRow> batch) { writer.write(batch); });
      writer.finish();
      // The stored count is taken from the table after the writer has finished, not from
      // `expected_rows`, so a wrong expectation cannot end up in `row_count`.
      c.execute(
          "UPDATE context_sources SET row_count = (SELECT COUNT(*) FROM context_data WHERE "
          "source_id = ?1) WHERE id = ?1",
          record.id);
      detail::sync_views(c);
      tx.commit();
    }
    detail::release_wal(c);
    // `record` still has the caller's row count and import steps, so the answer is read back from
    // the table. This happens after the commit: the error below would not undo the creation.
    std::optional<SourceRecord> stored = detail::get_source(c, record.id);
    if (!stored) {
      throw ContextStoreError::query(fmt::format("source {} vanished on create", record.id));
    }
    return std::move(*stored);
  });
}

std::optional<SourceRecord> ContextStore::update_source(std::string_view id,
                                                        const SourceRecordUpdate& update) {
  const MutexLock lock(mutex_);
  Connection& c = db();
  return detail::storage([&] {
    WriteTransaction tx(c);
    // Passing `id` as the exception lets a source be updated with the role it already has.
    if (update.role) detail::ensure_role_free(c, *update.role, id);
    // The comparison needs the old values, so it has to come before update_fields overwrites them.
    // An unknown id skips it, and the method then answers none.
    if (std::optional<SourceRecord> stored = detail::get_source(c, id);
        stored && changes_reading(*stored, update)) {
      detail::clear_history(c, id);
    }
    std::optional<SourceRecord> updated = update_fields(c, id, update);
    // Name, role and column names all feed the view plan, so the views are synced in the same
    // transaction as the fields.
    detail::sync_views(c);
    tx.commit();
    return updated;
  });
}

void ContextStore::remove_source(std::string_view id) {
  const MutexLock lock(mutex_);
  Connection& c = db();
  detail::storage([&] {
    WriteTransaction tx(c);
    // An unknown id returns before any write, so removing a source twice does no harm.
    if (!detail::get_source(c, id)) return;
    c.execute("DELETE FROM context_data WHERE source_id = ?1", id);
    detail::clear_history(c, id);
    c.execute("DELETE FROM context_sources WHERE id = ?1", id);
    // Must follow the delete of the source, so that the plan is made from the sources that remain.
    detail::sync_views(c);
    tx.commit();
    detail::release_wal(c);
  });
}

bool ContextStore::append_rows(std::string_view source_id, std::span<const PreparedRow> rows,
                               std::string_view now) {
  const MutexLock lock(mutex_);
  Connection& c = db();
  platform::Env& env = *env_;
  return detail::storage([&] {
    WriteTransaction tx(c);
    // For an unknown source the answer is false and no row is inserted.
    if (!detail::get_source(c, source_id)) return false;
    detail::clear_history(c, source_id);
    detail::insert_rows(c, source_id, rows, env);
    // Follows the insert so that the new rows are counted. The views need no sync, because
    // appending changes no name, role or column list.
    recount(c, source_id, now);
    tx.commit();
    detail::release_wal(c);
    return true;
  });
}

int64_t ContextStore::delete_source_rows(std::string_view source_id, std::string_view now) {
  const MutexLock lock(mutex_);
  Connection& c = db();
  return detail::storage([&] {
    WriteTransaction tx(c);
    detail::clear_history(c, source_id);
    // Runs even when no such source exists, so rows left under that id are removed and counted
    // too. Only the update of the source row below depends on the source being there.
    const int64_t deleted = c.execute("DELETE FROM context_data WHERE source_id = ?1", source_id);
    // The row count and update time change with the rows, in the same transaction.
    if (detail::get_source(c, source_id)) {
      c.execute("UPDATE context_sources SET row_count = 0, updated_at = ?2 WHERE id = ?1",
                source_id, now);
    }
    tx.commit();
    detail::release_wal(c);
    return deleted;
  });
}

void ContextStore::delete_row(std::string_view id, std::string_view now) {
  const MutexLock lock(mutex_);
  Connection& c = db();
  detail::storage([&] {
    WriteTransaction tx(c);
    // The row is read before it is deleted because its `source_id` is needed for both the history
    // and the recount. An unknown id changes nothing.
    const std::optional<RowRecord> row = detail::get_row(c, id);
    if (!row) return;
    detail::clear_history(c, row->source_id);
    c.execute("DELETE FROM context_data WHERE id = ?1", id);
    recount(c, row->source_id, now);
    tx.commit();
  });
}

std::optional<RowRecord> ContextStore::update_row(std::string_view id, std::string_view key_value,
                                                  std::string_view data) {
  const MutexLock lock(mutex_);
  Connection& c = db();
  return detail::storage([&]() -> std::optional<RowRecord> {
    WriteTransaction tx(c);
    const std::optional<RowRecord> row = detail::get_row(c, id);
    if (!row) return std::nullopt;
    detail::clear_history(c, row->source_id);
    // The row stays in its source, so `row_count` remains right without a recount.
    c.execute("UPDATE context_data SET key_value = ?1, data = ?2 WHERE id = ?3", key_value, data,
              id);
    std::optional<RowRecord> updated = detail::get_row(c, id);
    tx.commit();
    return updated;
  });
}

RowRecordPage ContextStore::rows_page(std::string_view source_id, int64_t limit, int64_t offset) {
  const MutexLock lock(mutex_);
  Connection& c = db();
  return detail::storage([&] {
    RowRecordPage page;
    page.total = detail::count_rows(c, source_id);
    // Ordering by rowid gives all pages one fixed order, so following pages neither repeat nor
    // miss a row while the rows stay unchanged. An offset past the end gives no rows but still the
    // full total.
    page.rows = page_rows(
        c,
        "SELECT id, source_id, key_value, data FROM context_data WHERE source_id = ?1 ORDER BY "
        "rowid LIMIT ?2 OFFSET ?3",
        "SELECT id, source_id, key_value, data FROM context_data WHERE source_id = ?1 ORDER BY "
        "rowid LIMIT -1 OFFSET ?2",
        "SELECT id, source_id, key_value, data FROM context_data WHERE source_id = ?1 ORDER BY "
        "rowid",
        1, limit, offset, [&](Statement& s) { s.bind_at(1, source_id); });
    return page;
  });
}

RowRecordPage ContextStore::search_rows(std::string_view source_id, std::string_view query,
                                        int64_t limit, int64_t offset) {
  const MutexLock lock(mutex_);
  Connection& c = db();
  // The query and the rows' text are folded by the same function, so a letter matches in any
  // case, beyond ASCII too.
  const std::string pattern = "%" + unicode_lower(query) + "%";
  return detail::storage([&] {
    RowRecordPage page;
    // The condition must stay the same as in the three page queries below, or the total would not
    // fit the pages. COUNT(*) yields one row even when nothing matches, so the result can be
    // dereferenced. An empty query gives the pattern "%%", which matches every data text.
    page.total = *c.query_row(
        "SELECT COUNT(*) FROM context_data WHERE source_id = ?1 AND unicode_lower(data) LIKE ?2",
        [](const Statement& s) { return s.int64(0); }, source_id, pattern);
    // The match runs over the whole JSON text of a row, so column names are searched as well as
    // values.
    page.rows = page_rows(
        c,
        "SELECT id, source_id, key_value, data FROM context_data WHERE source_id = ?1 AND "
        "unicode_lower(data) LIKE ?2 ORDER BY rowid LIMIT ?3 OFFSET ?4",
        "SELECT id, source_id, key_value, data FROM context_data WHERE source_id = ?1 AND "
        "unicode_lower(data) LIKE ?2 ORDER BY rowid LIMIT -1 OFFSET ?3",
        "SELECT id, source_id, key_value, data FROM context_data WHERE source_id = ?1 AND "
        "unicode_lower(data) LIKE ?2 ORDER BY rowid",
        2, limit, offset, [&](Statement& s) {
          s.bind_at(1, source_id);
          s.bind_at(2, pattern);
        });
    return page;
  });
}

}  // namespace norva::context
