// Source history: whole replacements saved as versions, undo and redo.
//
// A version keeps the seven file fields of a source (KeptFields, as a JSON object in the
// `fields` column), its stored content, and a copy of its rows with their ids and order. A new
// version's `seq` is one above the highest of the source's versions in either stack.
#include <sqlite3.h>

#include <fmt/format.h>

#include <utility>

#include "norva-context/src/db.hpp"
#include "norva-context/src/store_ops.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-sqlite/src/transaction.hpp"

namespace norva::context {

namespace {

using sqlite::Connection;
using sqlite::Statement;
using sqlite::WriteTransaction;

// These words are the values of the `stack` column and also the direction put into the
// NothingToMove error.
constexpr std::string_view kUndo = "undo";
constexpr std::string_view kRedo = "redo";
// A replacement keeps at most this many versions of a source.
constexpr int64_t kMaxVersions = 3;

// The result is dereferenced unchecked, so the source must exist. The callers look it up first in
// the same transaction.
KeptFields read_kept_fields(Connection& db, std::string_view id) {
  return *db.query_row(
      "SELECT column_names, file_name, file_hash, content_type, sheet_name, header_row, "
      "row_count FROM context_sources WHERE id = ?1",
      [](const Statement& s) {
        return KeptFields{s.text(0),          s.text(1),          s.optional_text(2),
                          s.optional_text(3), s.optional_text(4), s.optional_int64(5),
                          s.int64(6)};
      },
      id);
}

// An absent text is written as JSON null, so its key is still present in the object.
void write_optional(json::Writer& w, const std::optional<std::string>& text) {
  if (text) {
    w.string_value(*text);
  } else {
    w.null_value();
  }
}

// The keys must match kKeys in parse_kept_fields, or a saved version could not be read back by
// undo or redo.
std::string kept_fields_json(const KeptFields& f) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("column_names");
  w.string_value(f.column_names);
  w.key("file_name");
  w.string_value(f.file_name);
  w.key("file_hash");
  write_optional(w, f.file_hash);
  w.key("content_type");
  write_optional(w, f.content_type);
  w.key("sheet_name");
  write_optional(w, f.sheet_name);
  w.key("header_row");
  if (f.header_row) {
    w.i64_value(*f.header_row);
  } else {
    w.null_value();
  }
  w.key("row_count");
  w.i64_value(f.row_count);
  w.end_object();
  return out;
}

// Reports damaged saved fields as a SQLite conversion failure. Index 1 is the place of `fields` in
// the SELECT of pop_version.
[[noreturn]] void bad_fields(std::string_view why) {
  throw sqlite::SqliteError(
      SQLITE_MISMATCH,
      std::string("Conversion error from type Text at index: 1, ") + std::string(why));
}

// A missing member and a JSON null both give none; a member of another type throws. Whether none
// is acceptable is decided by parse_kept_fields.
std::optional<std::string> optional_text(const json::Value* v, std::string_view key) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) bad_fields(std::string("the member ") + std::string(key) + " is no text");
  return v->as_string()->str();
}

std::optional<int64_t> optional_integer(const json::Value* v, std::string_view key) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  const auto i = v->as_i64();
  if (!i) bad_fields(std::string("the member ") + std::string(key) + " is no integer");
  return i;
}

// The saved fields, from the object form (other keys ignored) or the array of the seven values.
KeptFields parse_kept_fields(std::string_view text) {
  json::Value v;
  try {
    v = json::parse(text);
  } catch (const json::Error& e) {
    bad_fields(e.what());
  }
  constexpr std::string_view kKeys[] = {"column_names", "file_name",  "file_hash", "content_type",
                                        "sheet_name",   "header_row", "row_count"};
  // These point into v and stay null for a key that is not found. The strings are copied out
  // before v goes away.
  const json::Value* members[7] = {};
  if (const auto* array = v.as_array()) {
    // The array form has no keys, so each value is known by its position in kKeys: index 0 is
    // column_names, index 6 is row_count.
    if (array->size() != 7) bad_fields("the saved fields are not seven values");
    for (size_t i = 0; i < 7; ++i) members[i] = &(*array)[i];
  } else if (v.is_object()) {
    for (size_t i = 0; i < 7; ++i) members[i] = v.find(kKeys[i]);
  } else {
    bad_fields("the saved fields are no object");
  }
  KeptFields f;
  auto column_names = optional_text(members[0], kKeys[0]);
  auto file_name = optional_text(members[1], kKeys[1]);
  auto row_count = optional_integer(members[6], kKeys[6]);
  // Only these three are mandatory, and an empty string counts as present. The other four may be
  // null or missing.
  if (!column_names || !file_name || !row_count) bad_fields("a required saved field is missing");
  f.column_names = std::move(*column_names);
  f.file_name = std::move(*file_name);
  f.file_hash = optional_text(members[2], kKeys[2]);
  f.content_type = optional_text(members[3], kKeys[3]);
  f.sheet_name = optional_text(members[4], kKeys[4]);
  f.header_row = optional_integer(members[5], kKeys[5]);
  f.row_count = *row_count;
  return f;
}

// Removes the copied rows first and then the version they name. Both deletes belong in the
// caller's transaction, so that neither takes effect alone.
void drop_version(Connection& db, std::string_view version_id) {
  db.execute("DELETE FROM context_version_rows WHERE version_id = ?1", version_id);
  db.execute("DELETE FROM context_source_versions WHERE id = ?1", version_id);
}

int64_t stack_depth(Connection& db, std::string_view id, std::string_view stack) {
  return *db.query_row(
      "SELECT COUNT(*) FROM context_source_versions WHERE source_id = ?1 AND stack = ?2",
      [](const Statement& s) { return s.int64(0); }, id, stack);
}

// Copies the source's present state onto a stack. It has to run before the caller changes the
// source or its rows, since it reads both from the live tables.
void push_version(Connection& db, std::string_view id, std::string_view stack, std::string_view now,
                  platform::Env& env) {
  const std::string fields = kept_fields_json(read_kept_fields(db, id));
  // Numbering runs across both stacks, so a pushed version is the newest wherever it lands: with 1
  // and 2 on undo and 3 on redo, the next gets 4.
  const int64_t seq = *db.query_row(
      "SELECT COALESCE(MAX(seq), 0) + 1 FROM context_source_versions WHERE source_id = ?1",
      [](const Statement& s) { return s.int64(0); }, id);
  const std::string version_id = env.new_uuid();
  // INSERT from SELECT copies the content within the database, so a large file is not loaded into
  // memory here.
  db.execute(
      "INSERT INTO context_source_versions (id, source_id, stack, seq, fields, content, "
      "created_at) SELECT ?1, ?2, ?3, ?4, ?5, content, ?6 FROM context_sources WHERE id = ?2",
      version_id, id, stack, seq, fields, now);
  // ord stores the row's present rowid, which is the order that pop_version follows when it puts
  // the rows back.
  db.execute(
      "INSERT INTO context_version_rows (version_id, ord, row_id, key_value, data) SELECT ?1, "
      "rowid, id, key_value, data FROM context_data WHERE source_id = ?2",
      version_id, id);
}

// Drops the oldest undo versions until at most kMaxVersions remain. The count covers both stacks,
// so replace_in empties redo first: with three undo versions and one just pushed, the count is 4
// and one is dropped.
void trim_history(Connection& db, std::string_view id) {
  while (true) {
    const int64_t count = *db.query_row(
        "SELECT COUNT(*) FROM context_source_versions WHERE source_id = ?1",
        [](const Statement& s) { return s.int64(0); }, id);
    if (count <= kMaxVersions) return;
    const std::optional<std::string> oldest = db.query_row(
        "SELECT id FROM context_source_versions WHERE source_id = ?1 AND stack = ?2 ORDER BY "
        "seq ASC LIMIT 1",
        [](const Statement& s) { return s.text(0); }, id, kUndo);
    // Without an undo version there is nothing to drop, and the loop would not end.
    if (!oldest) return;
    drop_version(db, *oldest);
  }
}

// Restores the newest version of `stack`; false when the stack is empty.
bool pop_version(Connection& db, std::string_view id, std::string_view stack,
                 std::string_view now) {
  // The highest seq is the version pushed last, which makes the stack last in, first out.
  const auto newest = db.query_row(
      "SELECT id, fields FROM context_source_versions WHERE source_id = ?1 AND stack = ?2 ORDER "
      "BY seq DESC LIMIT 1",
      [](const Statement& s) { return std::pair(s.text(0), s.text(1)); }, id, stack);
  if (!newest) return false;
  const auto& [version_id, fields_text] = *newest;
  // Parsed before the first write, so damaged fields throw while the source's rows are still in
  // place.
  const KeptFields f = parse_kept_fields(fields_text);
  db.execute("DELETE FROM context_data WHERE source_id = ?1", id);
  // The rows get their former ids back. Inserting in ord order gives them rising rowids, so reads
  // ordered by rowid see the saved order.
  db.execute(
      "INSERT INTO context_data (id, source_id, key_value, data) SELECT row_id, ?2, key_value, "
      "data FROM context_version_rows WHERE version_id = ?1 ORDER BY ord",
      version_id, id);
  // Only the kept fields, the content and updated_at are written. The description is not part of a
  // version, so undo and redo leave it as it is.
  db.execute(
      "UPDATE context_sources SET column_names = ?1, file_name = ?2, file_hash = ?3, "
      "content_type = ?4, sheet_name = ?5, header_row = ?6, row_count = ?7, content = (SELECT "
      "content FROM context_source_versions WHERE id = ?8), updated_at = ?9 WHERE id = ?10",
      f.column_names, f.file_name, f.file_hash, f.content_type, f.sheet_name, f.header_row,
      f.row_count, version_id, now, id);
  // Dropped last, because the statements above read the rows and the content from this version.
  drop_version(db, version_id);
  return true;
}

// Whether the replacement would leave the source exactly as it is: the saved fields first, then
// the content and the rows.
bool changes_nothing(Connection& db, std::string_view id, const SourceReplacement& r) {
  const KeptFields kept = read_kept_fields(db, id);
  // These comparisons need one small row; the content and the data rows are loaded only if all of
  // them agree.
  if (static_cast<int64_t>(r.rows.size()) != kept.row_count ||
      r.column_names != kept.column_names || r.file_name != kept.file_name ||
      r.file_hash != kept.file_hash || r.content_type != kept.content_type ||
      r.sheet_name != kept.sheet_name || r.header_row != kept.header_row) {
    return false;
  }
  const std::optional<StoredContent> content = detail::read_source_blob(db, id);
  // Having no content differs from having empty content, so presence is compared before the bytes.
  if (content.has_value() != r.content.has_value()) return false;
  if (content && content->bytes != *r.content) return false;
  Statement s = db.prepare_cached(
      "SELECT key_value, data FROM context_data WHERE source_id = ?1 ORDER BY rowid");
  s.bind_all_in_place(id);
  size_t i = 0;
  while (s.step()) {
    // More rows are stored than the replacement has. This also keeps the index below within range.
    if (i == r.rows.size()) return false;
    const PreparedRow& row = r.rows[i++];
    if (s.text(0) != row.key_value || s.text(1) != row.data) return false;
  }
  // False when the stored rows ran out first, for example two stored against three new ones.
  return i == r.rows.size();
}

}  // namespace

// Both depths are counted under one hold of the mutex, so other users of this store object can't
// move a version between the two counts.
HistoryStacks ContextStore::history_depths(std::string_view source_id) {
  const MutexLock lock(mutex_);
  Connection& c = db();
  return detail::storage([&] {
    return HistoryStacks{stack_depth(c, source_id, kUndo), stack_depth(c, source_id, kRedo)};
  });
}

namespace {

// The replacement inside the caller's write transaction; none when no source has the id. The
// caller commits.
std::optional<SourceRecord> replace_in(Connection& c, platform::Env& env, std::string_view id,
                                       const SourceReplacement& r) {
  // Looked up first because the helpers below dereference the source's row without a check.
  std::optional<SourceRecord> source = detail::get_source(c, id);
  if (!source) return std::nullopt;
  // An identical replacement adds no version and leaves the redo stack alone. Importing the same
  // file twice therefore costs no undo step.
  if (changes_nothing(c, id, r)) {
    // An absent description means keep the old one. A new description alone updates the row
    // without a version, since versions don't hold it.
    if (r.description && source->description != r.description) {
      c.execute("UPDATE context_sources SET description = ?1, updated_at = ?2 WHERE id = ?3",
                *r.description, r.now, id);
      return detail::get_source(c, id);
    }
    return source;
  }
  // The order matters: the old state is saved before its rows are deleted, redo is cleared because
  // it led on from that state, and trimming then counts undo versions only.
  push_version(c, id, kUndo, r.now, env);
  detail::clear_version_stack(c, id, kRedo);
  trim_history(c, id);
  c.execute("DELETE FROM context_data WHERE source_id = ?1", id);
  detail::insert_rows(c, id, r.rows, env);
  // COALESCE keeps the old description when none is given, while an empty string does overwrite
  // it. row_count is taken from the rows passed in, so it agrees with what was inserted.
  c.execute(
      "UPDATE context_sources SET column_names = ?1, file_name = ?2, file_hash = ?3, "
      "sheet_name = ?4, header_row = ?5, content = ?6, content_type = ?7, row_count = ?8, "
      "description = COALESCE(?9, description), updated_at = ?10 WHERE id = ?11",
      r.column_names, r.file_name, r.file_hash, r.sheet_name, r.header_row, r.content,
      r.content_type, static_cast<int64_t>(r.rows.size()), r.description, r.now, id);
  // Runs after the new column names are stored and before the caller commits, so the source and
  // the views change together.
  detail::sync_views(c);
  return detail::get_source(c, id);
}

}  // namespace

std::optional<SourceRecord> ContextStore::replace_source(std::string_view id,
                                                         const SourceReplacement& r) {
  const MutexLock lock(mutex_);
  Connection& c = db();
  platform::Env& env = *env_;
  return detail::storage([&] {
    WriteTransaction tx(c);
    std::optional<SourceRecord> replaced = replace_in(c, env, id, r);
    // Also reached when no source has the id; nothing was written then, and the result is none.
    tx.commit();
    detail::release_wal(c);
    return replaced;
  });
}

// Lets the caller build the replacement from the current record. make runs with the mutex and the
// write transaction held, so the record can't change before it is replaced, but a slow make holds
// up other writers.
std::optional<SourceRecord> ContextStore::replace_table_source(
    std::string_view id, std::string_view blob_refusal,
    const std::function<SourceReplacement(const SourceRecord&)>& make) {
  const MutexLock lock(mutex_);
  Connection& c = db();
  platform::Env& env = *env_;
  return detail::storage([&]() -> std::optional<SourceRecord> {
    WriteTransaction tx(c);
    const std::optional<SourceRecord> source = detail::get_source(c, id);
    // Leaves without a commit, and nothing has been written yet.
    if (!source) return std::nullopt;
    if (source->is_blob()) throw ContextStoreError::query(std::string(blob_refusal));
    std::optional<SourceRecord> replaced = replace_in(c, env, id, make(*source));
    tx.commit();
    detail::release_wal(c);
    return replaced;
  });
}

// Inserts a reference file or, if a source already has its name, replaces that source's content.
// In the second case the existing id stays and the replaced record is returned, not fresh.
SourceRecord ContextStore::store_reference_file(SourceRecord fresh, std::vector<uint8_t> content,
                                                std::optional<std::string> content_type) {
  const MutexLock lock(mutex_);
  Connection& c = db();
  platform::Env& env = *env_;
  return detail::storage([&] {
    WriteTransaction tx(c);
    std::optional<SourceRecord> found = detail::get_source_by_name(c, fresh.name);
    if (!found) {
      // Set on fresh itself, so the returned record carries the same map that is handed to
      // insert_source.
      fresh.column_map = fresh.column_map.value_or("{}");
      detail::insert_source(c, fresh, content, content_type);
      detail::sync_views(c);
      tx.commit();
      detail::release_wal(c);
      return fresh;
    }
    if (!found->is_blob()) throw ContextStoreError::name_held_by_tabular(fresh.name);
    SourceReplacement r;
    // A reference file has no columns and no data rows: r.rows stays empty, so row_count becomes
    // 0.
    r.column_names = "[]";
    r.file_name = fresh.file_name;
    r.now = fresh.updated_at;
    r.file_hash = fresh.file_hash;
    r.content = std::move(content);
    r.content_type = std::move(content_type);
    // An absent description becomes an empty string, which replaces the old text; left absent,
    // replace_in would keep the old one.
    r.description = fresh.description.value_or("");
    std::optional<SourceRecord> replaced = replace_in(c, env, found->id, r);
    // The source was found in this same transaction, so this guards the dereference below.
    // Throwing here skips the commit.
    if (!replaced) {
      throw ContextStoreError::query(fmt::format("source {} vanished on replace", found->id));
    }
    tx.commit();
    detail::release_wal(c);
    return std::move(*replaced);
  });
}

std::optional<SourceRecord> ContextStore::undo_replace(std::string_view id, std::string_view now) {
  return undo_redo(id, kUndo, kRedo, now);
}

std::optional<SourceRecord> ContextStore::redo_replace(std::string_view id, std::string_view now) {
  return undo_redo(id, kRedo, kUndo, now);
}

// Swaps the current state with the newest version of `take`. Say A was replaced by B and then C:
// undo holds A (1) and B (2). Undo saves C on redo as 3, restores B and drops 2; redo then saves B
// on undo as 4 and restores C. One version comes and one goes, so the total stays the same and no
// trimming is needed.
std::optional<SourceRecord> ContextStore::undo_redo(std::string_view id, std::string_view take,
                                                    std::string_view give, std::string_view now) {
  const MutexLock lock(mutex_);
  Connection& c = db();
  platform::Env& env = *env_;
  return detail::storage([&]() -> std::optional<SourceRecord> {
    WriteTransaction tx(c);
    if (!detail::get_source(c, id)) return std::nullopt;
    // Checked before the push, so an empty stack is reported before anything is written.
    if (stack_depth(c, id, take) == 0) throw ContextStoreError::nothing_to_move(std::string(take));
    // Must come before the pop, which overwrites the state that is saved here.
    push_version(c, id, give, now, env);
    // The result can be ignored, as the depth was found above zero in this transaction.
    pop_version(c, id, take, now);
    detail::sync_views(c);
    tx.commit();
    detail::release_wal(c);
    return detail::get_source(c, id);
  });
}

}  // namespace norva::context
