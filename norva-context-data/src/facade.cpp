/*
 * Translates between the typed sources and rows that callers use and the text records that the
 * context store keeps. A write builds its record or prepared rows first, stamps the time and hands
 * everything to the store; the record the store answers is decoded again, so callers see what was
 * stored and not what they passed. Reads take the same decoding path, and an absent record stays
 * an empty optional all the way up. Whole replacements run the other way round: the store calls
 * back with the current source, and the callback builds the new content from it. The facade keeps
 * no state between calls beyond its references to the store and the environment.
 */
#include "norva-context-data/src/facade.hpp"

#include <fmt/format.h>

#include <utility>

#include "norva-crypto/src/hash.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/string_map_text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::context_data {

namespace {

using context::ContextStoreError;
using context::PreparedRow;
using context::SourceRecord;

// Reads a stored JSON text; a text that does not decode is the kit's JSON error.
template <class T>
T decode_stored(std::string_view text) {
  // Only JSON errors are translated; anything else, such as a failed allocation, passes through
  // unchanged.
  try {
    return json::parse_text<T>(text);
  } catch (const json::Error&) {
    // The wrap has to happen inside the handler, because std::current_exception() yields the JSON
    // error only while it is being handled.
    throw sdk::SdkError::wrap(sdk::SdkErrorKind::Json, std::current_exception());
  }
}

// Writes the names as a JSON array in the given order, duplicates kept; no names give "[]".
// decode_stored with a vector of strings reads the text back.
std::string names_json(std::span<const std::string> names) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const std::string& name : names) w.string_value(name);
  w.end_array();
  return out;
}

// All or nothing: one row whose data does not decode throws, and the rows decoded before it are
// dropped.
std::vector<ContextRow> decoded_rows(const std::vector<context::RowRecord>& rows) {
  std::vector<ContextRow> out;
  out.reserve(rows.size());
  for (const context::RowRecord& row : rows) out.push_back(row_from_record(row));
  return out;
}

// The total is the store's own figure and is not derived from the number of rows on this page.
RowsPage decoded_page(const context::RowRecordPage& page) {
  return RowsPage{decoded_rows(page.rows), page.total};
}

// A whole replacement by `rows` under the file fields of `file` (a stored source, or one with
// new file fields): column names, file name, hash, sheet name and header row; no stored file.
context::SourceReplacement replacement(SourceRecord file, std::vector<PreparedRow> rows,
                                       std::string now) {
  // Only the fields copied below survive from the record. A change to its name, role or key
  // columns made before this call would have no effect on the replacement.
  context::SourceReplacement r;
  r.rows = std::move(rows);
  r.column_names = std::move(file.column_names);
  r.file_name = std::move(file.file_name);
  r.now = std::move(now);
  r.file_hash = std::move(file.file_hash);
  r.sheet_name = std::move(file.sheet_name);
  r.header_row = file.header_row;
  return r;
}

// Keeps two outcomes apart: no record gives an empty optional, while a record with undecodable
// text throws.
std::optional<ContextSource> decoded(const std::optional<SourceRecord>& record) {
  if (!record) return std::nullopt;
  return source_from_record(*record);
}

}  // namespace

// For key columns a, b, c the row {"a":"x","c":7} gives "x||7". Since a "|" inside a value is not
// escaped, a key is meant to be compared whole and cannot be split back into its parts.
std::string row_key_value(const json::Value& row, std::span<const std::string> key_columns) {
  std::string out;
  bool first = true;
  for (const std::string& column : key_columns) {
    // The separator is written before the member is looked up, so a missing or null member still
    // holds its place and later values do not shift into it.
    if (!first) out += '|';
    first = false;
    // A row that is not an object takes the missing-member path for each column, so two key
    // columns give "|" and not an empty key.
    const json::Value* member = row.is_object() ? row.find(column) : nullptr;
    if (member == nullptr || member->is_null()) continue;
    // Text goes in without JSON quotes, which to_string would add. The text "7" and the number 7
    // therefore produce the same key.
    if (const json::String* text = member->as_string()) {
      out += text->view();
    } else {
      out += json::to_string(*member);
    }
  }
  return out;
}

// Gives one prepared row for each input row, in input order, without merging equal keys. Callers
// rely on this when they report the size as the number of rows written. The text holds the whole
// row, key members included.
std::vector<PreparedRow> rows_with_keys(const std::vector<json::Value>& rows,
                                        std::span<const std::string> key_columns) {
  std::vector<PreparedRow> prepared;
  prepared.reserve(rows.size());
  for (const json::Value& row : rows) {
    prepared.push_back(PreparedRow{row_key_value(row, key_columns), json::to_string(row)});
  }
  return prepared;
}

ContextSource source_from_record(const SourceRecord& r) {
  ContextSource s;
  s.id = r.id;
  s.name = r.name;
  // A missing description and an empty one look the same to callers from here on.
  s.description = r.description.value_or("");
  s.type = r.source_type;
  s.file_name = r.file_name;
  s.key_columns = decode_stored<std::vector<std::string>>(r.key_columns);
  s.column_names = decode_stored<std::vector<std::string>>(r.column_names);
  if (r.column_map) s.column_map = decode_stored<StringMap>(*r.column_map);
  s.row_count = r.row_count;
  s.file_hash = r.file_hash;
  s.role = r.role;
  s.sheet_name = r.sheet_name;
  s.header_row = r.header_row;
  if (r.import_steps) {
    // Parsed directly and not through decode_stored, which would raise a kit error: one source
    // with unreadable steps would then make list_sources fail as a whole.
    try {
      s.import_steps = json::parse_text<std::vector<json::Value>>(*r.import_steps);
    } catch (const json::Error&) {
      s.import_steps.clear();  // steps that are not a JSON array read as none
    }
  }
  s.imported_at = r.imported_at;
  s.updated_at = r.updated_at;
  return s;
}

// The values are matched to the row's members by position, so their order here has to follow
// ContextRow.
ContextRow row_from_record(const context::RowRecord& r) {
  return ContextRow{r.id, r.source_id, r.key_value, decode_stored<json::Value>(r.data)};
}

std::string file_hash(std::span<const uint8_t> bytes) { return crypto::sha256_hex(bytes); }

std::string ContextFacade::now() const { return platform::format_utc_millis(env_.now()); }

// The caller passes the time in, so both time fields hold the same instant. Each call draws a new
// id. Import steps are not part of this record; create_imported_source hands them to the store
// separately.
SourceRecord ContextFacade::new_record(const ContextSourceCreateInput& input,
                                       const std::string& now) const {
  SourceRecord r;
  r.id = env_.new_uuid();
  r.name = input.name;
  r.description = input.description;
  r.source_type = input.type;
  r.file_name = input.file_name;
  r.key_columns = names_json(input.key_columns);
  r.column_names = names_json(input.column_names);
  r.column_map = json::string_map_text(input.column_map);
  r.file_hash = input.file_hash;
  r.role = input.role;
  r.sheet_name = input.sheet_name;
  r.header_row = input.header_row;
  r.imported_at = now;
  r.updated_at = now;
  return r;
}

ContextSource ContextFacade::create_source(const ContextSourceCreateInput& input) {
  return source_from_record(
      store_.insert_source(new_record(input, now()), std::nullopt, std::nullopt));
}

// The rows are keyed by the same columns that the new record stores, so a later replace_source
// computes matching keys.
ImportOutcome ContextFacade::create_source_with_rows(const ContextSourceCreateInput& input,
                                                     const std::vector<json::Value>& rows) {
  const std::string time = now();
  const std::vector<PreparedRow> prepared = rows_with_keys(rows, input.key_columns);
  const SourceRecord stored =
      store_.create_source_with_rows(new_record(input, time), prepared, std::nullopt);
  return ImportOutcome{source_from_record(stored), prepared.size()};
}

// The rows arrive already keyed, and input.key_columns is only recorded here. Whoever builds the
// feed must have used those same columns, and must bring exactly row_count rows.
ContextSource ContextFacade::create_imported_source(const ContextSourceCreateInput& input,
                                                    const context::PreparedRowFeed& rows,
                                                    uint64_t row_count,
                                                    std::optional<std::string> import_steps) {
  return source_from_record(store_.create_source_with_rows(new_record(input, now()), rows,
                                                           row_count, std::move(import_steps),
                                                           context::ViewGuard::RefuseTakeover));
}

std::optional<ContextSource> ContextFacade::get_source(std::string_view id) {
  return decoded(store_.get_source(id));
}

std::optional<ContextSource> ContextFacade::find_source_by_name(std::string_view name) {
  return decoded(store_.get_source_by_name(name));
}

std::vector<ContextSource> ContextFacade::list_sources() {
  std::vector<ContextSource> out;
  for (const SourceRecord& record : store_.select_sources()) {
    out.push_back(source_from_record(record));
  }
  return out;
}

// An optional that is not given stays unset in the store's update, while a given empty list is a
// real change and is written as "[]". The update time is set even when no other field is.
std::optional<ContextSource> ContextFacade::update_source(std::string_view id,
                                                          const ContextSourceUpdate& update) {
  context::SourceRecordUpdate u;
  u.name = update.name;
  u.description = update.description;
  if (update.key_columns) u.key_columns = names_json(*update.key_columns);
  if (update.column_names) u.column_names = names_json(*update.column_names);
  if (update.column_map) u.column_map = json::string_map_text(*update.column_map);
  u.file_hash = update.file_hash;
  u.role = update.role;
  u.sheet_name = update.sheet_name;
  u.header_row = update.header_row;
  u.updated_at = now();
  return decoded(store_.update_source(id, u));
}

void ContextFacade::delete_source(std::string_view id) { store_.remove_source(id); }

std::optional<ContextRow> ContextFacade::get_row(std::string_view id) {
  std::optional<context::RowRecord> row = store_.get_row(id);
  if (!row) return std::nullopt;
  return row_from_record(*row);
}

// The key is not recomputed from the data. A caller that changes a key member, say id from 7 to 9,
// must pass the matching key value itself.
std::optional<ContextRow> ContextFacade::update_row(std::string_view id,
                                                    const ContextRowUpdate& update) {
  std::optional<context::RowRecord> row =
      store_.update_row(id, update.key_value, json::to_string(update.data));
  if (!row) return std::nullopt;
  return row_from_record(*row);
}

void ContextFacade::delete_row(std::string_view id) { store_.delete_row(id, now()); }

int64_t ContextFacade::delete_rows_for_source(std::string_view source_id) {
  return store_.delete_source_rows(source_id, now());
}

// Zero is also the answer for an empty list of rows, so it does not by itself prove that the id is
// unknown.
uint64_t ContextFacade::import_rows(std::string_view source_id,
                                    const std::vector<json::Value>& rows,
                                    std::span<const std::string> key_columns) {
  const std::vector<PreparedRow> prepared = rows_with_keys(rows, key_columns);
  return store_.append_rows(source_id, prepared, now()) ? prepared.size() : 0;
}

uint64_t ContextFacade::replace_rows(std::string_view source_id,
                                     const std::vector<json::Value>& rows,
                                     std::span<const std::string> key_columns) {
  std::vector<PreparedRow> prepared = rows_with_keys(rows, key_columns);
  // Counted now because the callback below moves the rows away; afterwards the size would no
  // longer be the number written.
  const uint64_t count = prepared.size();
  const std::string time = now();
  const std::optional<SourceRecord> replaced = store_.replace_table_source(
      source_id, "a reference file is replaced by re-importing it, not by replacing rows",
      [&](const SourceRecord& source) {
        // New rows under the file fields as stored.
        SourceRecord same = source;
        // The move empties the captured vector, so this callback can supply the rows only once.
        // The keys come from the caller's columns, and the source's stored key columns are not
        // consulted.
        return replacement(std::move(same), std::move(prepared), time);
      });
  return replaced ? count : 0;
}

std::optional<ContextSource> ContextFacade::replace_source(std::string_view id,
                                                           const ContextSourceReplaceInput& input) {
  // Filled by position. The file hash and the sheet name have the same type, so swapping them
  // would still compile.
  const SourceFileFields fields{input.column_names, input.file_name, input.file_hash,
                                input.sheet_name, input.header_row};
  return replace_table_rows(id, fields, [&](std::span<const std::string> key_columns) {
    return rows_with_keys(input.rows, key_columns);
  });
}

// The key columns are read from the source the store hands to the callback, so the rows are keyed
// by the columns in force at the write. With stored columns ["id"], the row {"id":5} gets the key
// "5". If decoding them or preparing the rows throws, no replacement is returned to the store.
std::optional<ContextSource> ContextFacade::replace_table_rows(std::string_view id,
                                                               const SourceFileFields& fields,
                                                               const RowsForKeys& rows_for) {
  const std::string time = now();
  return decoded(
      store_.replace_table_source(id, kBlobRefreshRefusal, [&](const SourceRecord& source) {
        // The store's record is const, so the new file fields go into a copy, which serves only to
        // carry them into replacement().
        SourceRecord file = source;
        file.column_names = names_json(fields.column_names);
        file.file_name = fields.file_name;
        file.file_hash = fields.file_hash;
        file.sheet_name = fields.sheet_name;
        file.header_row = fields.header_row;
        // The key columns are decoded from source and not from file, because the order in which
        // arguments are evaluated is unspecified and file may already have been moved from.
        return replacement(std::move(file),
                           rows_for(decode_stored<std::vector<std::string>>(source.key_columns)),
                           time);
      }));
}

// The key must be in the joined form that row_key_value writes, such as "x|7" for two columns.
// Keys may repeat, hence a list.
std::vector<ContextRow> ContextFacade::query_by_key(std::string_view source_id,
                                                    std::string_view key_value) {
  return decoded_rows(store_.rows_by_key(source_id, key_value));
}

std::vector<ContextRow> ContextFacade::list_rows_for_source(std::string_view source_id) {
  return decoded_rows(store_.rows_for_source(source_id));
}

RowsPage ContextFacade::read_rows_page(std::string_view source_id, int64_t limit, int64_t offset) {
  return decoded_page(store_.rows_page(source_id, limit, offset));
}

RowsPage ContextFacade::search_rows(std::string_view source_id, std::string_view query,
                                    int64_t limit, int64_t offset) {
  return decoded_page(store_.search_rows(source_id, query, limit, offset));
}

int64_t ContextFacade::row_count(std::string_view source_id) { return store_.row_count(source_id); }

ContextSource ContextFacade::import_blob(std::string_view name, std::string_view description,
                                         std::string_view file_name, std::vector<uint8_t> content,
                                         std::optional<std::string> content_type) {
  const std::string time = now();
  SourceRecord r;
  r.id = env_.new_uuid();
  r.name = std::string(name);
  r.description = std::string(description);
  r.source_type = std::string(context::kBlobSourceType);
  r.file_name = std::string(file_name);
  // A reference file has no columns, but these texts must still be valid JSON, because
  // source_from_record refuses key or column lists that do not decode.
  r.key_columns = "[]";
  r.column_names = "[]";
  r.column_map = "{}";
  // The hash must be taken before the content is moved into the store call below.
  r.file_hash = file_hash(content);
  r.imported_at = time;
  r.updated_at = time;
  // The answer is built from the record the store returns, since r has been moved away by then.
  return source_from_record(
      store_.store_reference_file(std::move(r), std::move(content), std::move(content_type)));
}

std::optional<context::StoredContent> ContextFacade::read_blob(std::string_view id) {
  return store_.read_source_blob(id);
}

std::optional<ContextSource> ContextFacade::undo_replace(std::string_view id) {
  return decoded(store_.undo_replace(id, now()));
}

std::optional<ContextSource> ContextFacade::redo_replace(std::string_view id) {
  return decoded(store_.redo_replace(id, now()));
}

HistoryDepths ContextFacade::source_history(std::string_view id) {
  const context::HistoryStacks depths = store_.history_depths(id);
  return HistoryDepths{depths.undo, depths.redo};
}

// Returns the stored texts undecoded, so a source whose JSON would make get_source throw can still
// be read this way.
std::optional<SourceRecord> ContextFacade::find_source_record(std::string_view id) {
  return store_.get_source(id);
}

std::vector<SourceRecord> ContextFacade::list_source_records() { return store_.select_sources(); }

std::optional<SourceRecord> ContextFacade::find_source_record_by_name(std::string_view name) {
  return store_.get_source_by_name(name);
}

// The record goes in as given: id, times and JSON texts are the caller's to fill, unlike in
// create_source, where new_record supplies them.
SourceRecord ContextFacade::insert_source_record(SourceRecord record,
                                                 std::optional<std::vector<uint8_t>> content,
                                                 std::optional<std::string> content_type) {
  return store_.insert_source(std::move(record), std::move(content), std::move(content_type));
}

void ContextFacade::ensure_role_free(std::string_view role,
                                     std::optional<std::string_view> except) {
  store_.ensure_role_free(role, except);
}

// The lock is probed before the stores are touched, so a poisoned state is reported ahead of a
// missing store. The facade refers to objects reached through the kit and must not outlive them.
ContextFacade kit_facade(sdk::NorvaKit& kit) {
  sdk::probe_sdk_state_lock(kit.state);
  return ContextFacade(sdk::require_context_store(kit.stores().context_store), kit.env());
}

}  // namespace norva::context_data
