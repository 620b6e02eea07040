/*
 * Runs the context store's SQL over a connection the caller passes in: it reads and inserts
 * sources and rows, deletes history, and keeps the source views and the rows' lookup index in
 * step. Record reads hand the statement to a converter that picks columns by name, so the column
 * lists and the converters have to agree. Row writes go through RowWriter, whose finish() must
 * follow the last write() before the caller commits. View work flows from select_sources through
 * view_inputs to the planner in views.cpp, and sync_views compares that plan with what the file
 * holds. release_wal belongs after the commit.
 */
#include "norva-context/src/store_ops.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <utility>

#include "norva-context/src/views.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/log_line.hpp"

namespace norva::context::detail {

namespace {

using sqlite::Connection;
using sqlite::Statement;

// Macros rather than constants, because adjacent string literals join at compile time and the
// queries below stay constexpr. source_row asks for the alias source_type, not type, so the alias
// has to stay.
#define NORVA_CONTEXT_SOURCE_COLUMNS                                                            \
  "id, name, description, type AS source_type, file_name, key_columns, column_names, "          \
  "column_map, row_count, file_hash, role, sheet_name, header_row, import_steps, imported_at, " \
  "updated_at"
#define NORVA_CONTEXT_ROW_COLUMNS "id, source_id, key_value, data"

constexpr std::string_view kSelectSources =
    "SELECT " NORVA_CONTEXT_SOURCE_COLUMNS " FROM context_sources ORDER BY name";
constexpr std::string_view kGetSource =
    "SELECT " NORVA_CONTEXT_SOURCE_COLUMNS " FROM context_sources WHERE id = ?1 LIMIT 1";
constexpr std::string_view kGetSourceByName =
    "SELECT " NORVA_CONTEXT_SOURCE_COLUMNS " FROM context_sources WHERE name = ?1 LIMIT 1";
constexpr std::string_view kGetRow =
    "SELECT " NORVA_CONTEXT_ROW_COLUMNS " FROM context_data WHERE id = ?1 LIMIT 1";
// Sorted by rowid, which SQLite hands out upward as rows are added; the random ids give no such
// order from one run of ids to the next.
constexpr std::string_view kRowsForSource =
    "SELECT " NORVA_CONTEXT_ROW_COLUMNS " FROM context_data WHERE source_id = ?1 ORDER BY rowid";
// The two equalities are the two columns of idx_context_data_lookup, in its order. Several rows
// may share a key value, so the answer is a list.
constexpr std::string_view kRowsByKey = "SELECT " NORVA_CONTEXT_ROW_COLUMNS
                                        " FROM context_data WHERE source_id = ?1 AND key_value = "
                                        "?2 ORDER BY rowid";

#undef NORVA_CONTEXT_SOURCE_COLUMNS
#undef NORVA_CONTEXT_ROW_COLUMNS

SourceRecord source_row(const Statement& s) {
  SourceRecord r;
  r.id = s.text("id");
  r.name = s.text("name");
  r.description = s.optional_text("description");
  r.source_type = s.text("source_type");
  r.file_name = s.text("file_name");
  r.key_columns = s.text("key_columns");
  r.column_names = s.text("column_names");
  r.column_map = s.optional_text("column_map");
  r.row_count = s.int64("row_count");
  r.file_hash = s.optional_text("file_hash");
  r.role = s.optional_text("role");
  r.sheet_name = s.optional_text("sheet_name");
  r.header_row = s.optional_int64("header_row");
  r.import_steps = s.optional_text("import_steps");
  r.imported_at = s.text("imported_at");
  r.updated_at = s.text("updated_at");
  return r;
}

RowRecord row_record(const Statement& s) {
  return RowRecord{s.text("id"), s.text("source_id"), s.text("key_value"), s.text("data")};
}

// Blob sources get no view and are left out here, so planning and syncing agree on which sources
// count. The records are temporaries, so their texts are moved out; column_names is parsed from
// its stored JSON instead.
std::vector<SourceViewInput> view_inputs(Connection& db) {
  std::vector<SourceViewInput> inputs;
  for (SourceRecord& source : select_sources(db)) {
    if (source.is_blob()) continue;
    inputs.push_back(SourceViewInput{std::move(source.id), std::move(source.name),
                                     view_column_names(source.column_names),
                                     std::move(source.role)});
  }
  return inputs;
}

}  // namespace

void clear_version_stack(Connection& db, std::string_view source_id, std::string_view stack) {
  // The rows go first because they are found through the version records; with those deleted
  // first, the subquery would match nothing and the rows would stay behind.
  db.execute(
      "DELETE FROM context_version_rows WHERE version_id IN (SELECT id FROM "
      "context_source_versions WHERE source_id = ?1 AND stack = ?2)",
      source_id, stack);
  db.execute("DELETE FROM context_source_versions WHERE source_id = ?1 AND stack = ?2", source_id,
             stack);
}

std::vector<SourceRecord> select_sources(Connection& db) {
  return db.query_rows(kSelectSources, source_row);
}

std::optional<SourceRecord> get_source(Connection& db, std::string_view id) {
  return db.query_row(kGetSource, source_row, id);
}

std::optional<SourceRecord> get_source_by_name(Connection& db, std::string_view name) {
  return db.query_row(kGetSourceByName, source_row, name);
}

std::optional<StoredContent> read_source_blob(Connection& db, std::string_view id) {
  Statement s =
      db.prepare_cached("SELECT content, content_type FROM context_sources WHERE id = ?1 LIMIT 1");
  s.bind_all_in_place(id);
  // An unknown id and a source whose content is NULL both answer nullopt. An empty but non-NULL
  // value goes on and gives zero bytes.
  if (!s.step() || s.is_null(0)) return std::nullopt;
  StoredContent out;
  // A value stored as TEXT is answered as its bytes.
  if (const sqlite::SqlValue value = s.value(0);
      const auto* text = std::get_if<std::string>(&value)) {
    out.bytes.assign(text->begin(), text->end());
  } else {
    out.bytes = s.blob(0);
  }
  out.content_type = s.optional_text(1);
  return out;
}

void insert_source(Connection& db, const SourceRecord& r,
                   const std::optional<std::vector<uint8_t>>& content,
                   const std::optional<std::string>& content_type) {
  // Values bind by position, ?1 to ?17, so a new column needs its placeholder and its argument at
  // the same place in both lists.
  Statement s = db.prepare_cached(
      "INSERT INTO context_sources (id, name, description, type, file_name, key_columns, "
      "column_names, column_map, row_count, file_hash, role, sheet_name, header_row, "
      "imported_at, updated_at, content, content_type) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
      "?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");
  const std::string column_map = r.column_map.value_or("{}");
  s.bind_all_in_place(r.id, r.name, r.description, r.source_type, r.file_name, r.key_columns,
                      r.column_names, column_map, r.row_count, r.file_hash, r.role, r.sheet_name,
                      r.header_row, r.imported_at, r.updated_at, content, content_type);
  s.execute();
}

RowWriter::RowWriter(Connection& db, std::string_view source_id, uint64_t expected_rows,
                     platform::Env& env, uint64_t bulk_rows)
    : db_(db),
      source_id_(source_id),
      env_(env),
      insert_(db.prepare_cached(
          "INSERT INTO context_data (id, source_id, key_value, data) VALUES (?1, ?2, ?3, ?4)")),
      expected_(expected_rows),
      bulk_rows_(bulk_rows) {
  // A write below the bulk size can never drop the index, so watching_keys_ stays false and
  // write() skips the key comparisons.
  if (expected_ < bulk_rows_) return;
  // The largest rowid bounds the rows the table holds.
  const int64_t rows_before = *db.query_row("SELECT COALESCE(MAX(rowid), 0) FROM context_data",
                                            [](const Statement& s) { return s.int64(0); });
  // With the default bulk size of 524288, a write of 600000 rows watches its keys when the largest
  // rowid is 500000, but not when it is 700000. Deleted rows can make that rowid exceed the real
  // row count, which only makes a drop less likely. COALESCE covers the empty table, where MAX is
  // NULL.
  watching_keys_ = static_cast<uint64_t>(rows_before) <= expected_;
}

// Refills ids_ with the next sorted run; write() calls it once the previous run is used up, so
// overwriting the old ids loses none.
void RowWriter::draw_ids() {
  const uint64_t left = expected_ > drawn_ ? expected_ - drawn_ : 0;
  // Past the expected rows, a small run at a time.
  uint64_t size = 4096;
  if (left > 0) {
    // Both divisions round up. With 10000000 rows left and runs of at most 4194304, runs is 3 and
    // size is 3333334; the next two draws take 3333333 each, which makes exactly 10000000. Full
    // runs followed by a remainder would leave a short last run instead.
    const uint64_t runs = (left + kIdRun - 1) / kIdRun;
    size = (left + runs - 1) / runs;
  }
  ids_.resize(size);
  // The arrays lie back to back, 16 bytes each, so one call fills the whole run.
  env_.random_bytes(std::span(reinterpret_cast<uint8_t*>(ids_.data()), ids_.size() * 16));
  for (std::array<uint8_t, 16>& b : ids_) {
    // The high half of byte 6 becomes 4, the UUID version, and the top two bits of byte 8 become
    // 10, the variant: 0xAB turns into 0x4B, and 0xFF into 0xBF.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  }
  // Sorting comes after the bits are set, because they change bytes that take part in the
  // comparison.
  std::sort(ids_.begin(), ids_.end());
  drawn_ += size;
  next_id_ = 0;
}

// Runs at most once per writer, since it ends the watching whether or not the index is dropped.
void RowWriter::key_order_broke() {
  watching_keys_ = false;
  // Written as a sum so that the unsigned subtraction cannot wrap once more rows than expected are
  // written. With 1000000 expected and a bulk size of 524288, a break after 400000 rows drops the
  // index (924288 fits), while one after 500000 keeps it (1024288 does not).
  if (expected_ < written_ + bulk_rows_) return;
  db_.prepare("DROP INDEX idx_context_data_lookup").execute();
  dropped_index_ = true;
}

void RowWriter::write(std::span<const PreparedRow> rows) {
  for (const PreparedRow& row : rows) {
    if (watching_keys_) {
      // Equal key values count as ascending, so duplicates do not end the watch. last_key_ starts
      // empty, and nothing sorts below that, so the first row cannot break the order.
      if (row.key_value < last_key_) {
        key_order_broke();
      } else {
        last_key_ = row.key_value;
      }
    }
    // Also true before the first row, when ids_ is empty; a write of no rows draws no random
    // bytes.
    if (next_id_ == ids_.size()) draw_ids();
    const std::string id = platform::format_uuid_v4(ids_[next_id_++]);
    insert_.bind_all_in_place(id, source_id_, row.key_value, row.data);
    insert_.execute();
    ++written_;
  }
}

void RowWriter::finish() {
  // Nothing to do unless key_order_broke dropped the index, and a second call is harmless. The
  // class has no destructor that does this work, so a commit without finish() after a drop would
  // leave the file without the index.
  if (!dropped_index_) return;
  db_.prepare(kCreateLookupIndex).execute();
  dropped_index_ = false;
}

void insert_rows(Connection& db, std::string_view source_id, std::span<const PreparedRow> rows,
                 platform::Env& env) {
  // The exact row count is known here, so the ids drawn match the rows one for one. If write()
  // throws, finish() is not reached and a dropped index comes back with the caller's rollback.
  RowWriter writer(db, source_id, rows.size(), env);
  writer.write(rows);
  writer.finish();
}

void release_wal(Connection& db, uint64_t keep_bytes) {
  const char* wal = sqlite3_filename_wal(sqlite3_db_filename(db.handle(), "main"));
  // A database without a log path, such as one in memory, has nothing to cut back.
  if (wal == nullptr || *wal == '\0') return;
  std::error_code error;
  // The error_code overload reports a missing log as an error value instead of throwing, and the
  // next line treats that as nothing to do.
  const uintmax_t size = std::filesystem::file_size(wal, error);
  if (error || size <= keep_bytes) return;
  // A truncating checkpoint calls on the busy handler while others use the log; a zero timeout
  // makes it give up at once.
  db.set_busy_timeout(0);
  try {
    // Answers a row whose first value is 1 when another connection kept the log.
    db.prepare("PRAGMA wal_checkpoint(TRUNCATE)").step();
  } catch (const sqlite::SqliteError& e) {
    platform::log_line(platform::LineLevel::Warn, "norva_context::store",
                       "[context-store] the write-ahead log was not cut back: {}", e.what());
  }
  // Reached after a logged failure too, since the catch swallows the SqliteError. The value set is
  // the default from OpenOptions.
  db.set_busy_timeout(sqlite::OpenOptions{}.busy_timeout_ms);
}

std::optional<RowRecord> get_row(Connection& db, std::string_view id) {
  return db.query_row(kGetRow, row_record, id);
}

std::vector<RowRecord> rows_for_source(Connection& db, std::string_view source_id) {
  return db.query_rows(kRowsForSource, row_record, source_id);
}

std::vector<RowRecord> rows_by_key(Connection& db, std::string_view source_id,
                                   std::string_view key_value) {
  return db.query_rows(kRowsByKey, row_record, source_id, key_value);
}

int64_t count_rows(Connection& db, std::string_view source_id) {
  // COUNT without GROUP BY yields one row even when nothing matches, so the dereference holds and
  // an unknown source counts as 0.
  return *db.query_row(
      "SELECT COUNT(*) FROM context_data WHERE source_id = ?1",
      [](const Statement& s) { return s.int64(0); }, source_id);
}

std::vector<SourceView> plan_views(Connection& db) { return plan_source_views(view_inputs(db)); }

// Compares views by their full SQL text, so a changed column list, id or name shows up as a
// difference. Renaming a source from A to B drops v_a and creates v_b, while views whose text is
// unchanged are not touched. A hand-made view that reads FROM context_data counts as held too, and
// is dropped unless the plan has the same name and text.
std::vector<SourceView> sync_views(Connection& db) {
  std::vector<SourceViewInput> inputs = view_inputs(db);
  std::map<std::string, std::string, std::less<>> held;
  for (auto& [name, sql] :
       db.query_rows("SELECT name, sql FROM sqlite_master WHERE type = 'view' AND sql LIKE '%FROM "
                     "context_data%'",
                     [](const Statement& s) { return std::pair(s.text(0), s.text(1)); })) {
    held[std::move(name)] = std::move(sql);
  }
  std::map<std::string, std::vector<std::string>, std::less<>> names_of;
  // Copied before the inputs are moved into the planner: the plan splits columns into used and
  // skipped, and the statement is rebuilt from the full list.
  for (const SourceViewInput& input : inputs) names_of[input.id] = input.column_names;
  std::vector<SourceView> plan = plan_source_views(std::move(inputs));
  std::map<std::string, std::string, std::less<>> wanted;
  for (const SourceView& view : plan) {
    wanted[view.view] = create_source_view(view.view, view.source_id, names_of[view.source_id]).sql;
  }
  // Drops run before creates, so a view whose definition changed has given up its name by the time
  // its new statement runs.
  for (const auto& [name, sql] : held) {
    const auto it = wanted.find(name);
    if (it == wanted.end() || it->second != sql) {
      std::string quoted;
      // The name comes from the file and may hold a double quote, which is doubled inside a quoted
      // SQL name.
      for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      db.prepare(fmt::format("DROP VIEW IF EXISTS \"{}\"", quoted)).execute();
    }
  }
  // Each statement is prepared alone, over its whole length: text past its end, a NUL among
  // it, is refused, never run as a statement of its own.
  for (const auto& [name, sql] : wanted) {
    const auto it = held.find(name);
    if (it != held.end() && it->second == sql) continue;
    db.prepare(sql).execute();
  }
  return plan;
}

void clear_history(Connection& db, std::string_view source_id) {
  clear_version_stack(db, source_id, "undo");
  clear_version_stack(db, source_id, "redo");
}

void ensure_role_free(Connection& db, std::string_view role,
                      std::optional<std::string_view> except) {
  // Only the incoming role is trimmed, and letter case counts: " rates " clashes with a stored
  // "rates", but not with "Rates". Blob sources are checked as well as table sources.
  const std::string_view trimmed = json::trim_unicode(role);
  if (trimmed.empty()) return;
  for (const SourceRecord& source : select_sources(db)) {
    if (source.role && *source.role == trimmed && (!except || source.id != *except)) {
      // Raised here, the error can name the source that holds the role.
      throw ContextStoreError::role_taken(std::string(trimmed), source.name);
    }
  }
}

}  // namespace norva::context::detail
