// The context facade: the typed layer between the context store's stored texts and the callers
// that read and change context data (the `context` family, the file import, the chat host).
//
// It decodes a source's stored JSON texts into lists and maps and every row's data into a JSON
// value, writes them back as compact JSON (members in key order, numbers with the digits they
// were read with), stamps times and new ids, computes a row's key value from its key columns
// ("|"-joined; a text as it is, a missing member or null as "", anything else as its compact
// JSON), refuses row replacement for reference files, and hashes stored files.
//
// Ownership: a ContextFacade borrows the kit's store and the platform environment; it is made
// per call. Threads: the store serialises its own connection; each operation is one store
// operation (a sequence such as storing a reference file takes the store's lock per step).
//
// Errors: the store's ContextStoreError as thrown (the family shows it inside "context store
// error: {}"); stored JSON that does not decode is the kit error Json ("JSON error: {}"). An id
// that names nothing is no error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-context-data/src/records.hpp"
#include "norva-context/src/db.hpp"
#include "norva-context/src/records.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::context_data {

// The key value of one row for the key columns, in their order, joined with "|" (nothing
// escaped); "" without key columns. A row that is not an object has no members.
std::string row_key_value(const json::Value& row, std::span<const std::string> key_columns);

// Each row's key value and compact JSON text, all prepared before anything is written.
std::vector<context::PreparedRow> rows_with_keys(const std::vector<json::Value>& rows,
                                                 std::span<const std::string> key_columns);

// The decoded source. Key columns, column names or column map that do not decode fail with the
// kit error Json; import steps that are not a JSON array decode as an empty list.
ContextSource source_from_record(const context::SourceRecord& record);
// The decoded row; data that does not parse fails with the kit error Json.
ContextRow row_from_record(const context::RowRecord& record);

// SHA-256 of `bytes`, written as 64 lower-case hex digits.
std::string file_hash(std::span<const uint8_t> bytes);

// The refusal of a whole replacement of a reference file's rows.
inline constexpr std::string_view kBlobRefreshRefusal =
    "a reference file is replaced by re-importing it, not by a refresh";

// The file fields a whole replacement writes beside the rows.
struct SourceFileFields {
  std::vector<std::string> column_names;
  std::string file_name;
  std::optional<std::string> file_hash;
  std::optional<std::string> sheet_name;
  std::optional<int64_t> header_row;
};

// Prepares a replacement's rows for the key columns of the source being replaced.
using RowsForKeys =
    std::function<std::vector<context::PreparedRow>(std::span<const std::string> key_columns)>;

class ContextFacade {
 public:
  explicit ContextFacade(context::ContextStore& store, platform::Env& env) noexcept
      : store_(store), env_(env) {}

  ContextSource create_source(const ContextSourceCreateInput& input);
  // Creates the source with its rows (the rows' key values from the input's key columns) in
  // one transaction; `rows_imported` is the number of rows given.
  ImportOutcome create_source_with_rows(const ContextSourceCreateInput& input,
                                        const std::vector<json::Value>& rows);
  // Creates a source imported from a file with its prepared rows and its steps' written form in
  // one transaction, which also refuses a source that would take another source's view
  // (ViewTakeover).
  // The rows come from `rows` while the write's transaction is open, batch after batch;
  // `row_count` is how many it brings.
  ContextSource create_imported_source(const ContextSourceCreateInput& input,
                                       const context::PreparedRowFeed& rows, uint64_t row_count,
                                       std::optional<std::string> import_steps);
  std::optional<ContextSource> get_source(std::string_view id);
  std::optional<ContextSource> find_source_by_name(std::string_view name);
  // Ordered by name; fails whole on the first source that does not decode.
  std::vector<ContextSource> list_sources();
  std::optional<ContextSource> update_source(std::string_view id,
                                             const ContextSourceUpdate& update);
  void delete_source(std::string_view id);

  std::optional<ContextRow> get_row(std::string_view id);
  // The key value is kept exactly as given.
  std::optional<ContextRow> update_row(std::string_view id, const ContextRowUpdate& update);
  void delete_row(std::string_view id);
  int64_t delete_rows_for_source(std::string_view source_id);
  // Appends the rows (key values from `key_columns`, not the source's); 0 for an unknown id.
  uint64_t import_rows(std::string_view source_id, const std::vector<json::Value>& rows,
                       std::span<const std::string> key_columns);
  // Replaces the rows undoably; 0 for an unknown id. A reference file is refused: Query "a
  // reference file is replaced by re-importing it, not by replacing rows".
  uint64_t replace_rows(std::string_view source_id, const std::vector<json::Value>& rows,
                        std::span<const std::string> key_columns);
  // Replaces a table source's rows and file fields from `input` (key values from the source's
  // stored key columns), clearing any stored file; none for an unknown id. A reference file is
  // refused: Query kBlobRefreshRefusal.
  std::optional<ContextSource> replace_source(std::string_view id,
                                              const ContextSourceReplaceInput& input);
  // replace_source with the rows that `rows_for` prepares for the source's stored key columns,
  // read in the transaction of the write.
  std::optional<ContextSource> replace_table_rows(std::string_view id,
                                                  const SourceFileFields& fields,
                                                  const RowsForKeys& rows_for);
  std::vector<ContextRow> query_by_key(std::string_view source_id, std::string_view key_value);
  std::vector<ContextRow> list_rows_for_source(std::string_view source_id);
  RowsPage read_rows_page(std::string_view source_id, int64_t limit, int64_t offset);
  RowsPage search_rows(std::string_view source_id, std::string_view query, int64_t limit,
                       int64_t offset);
  int64_t row_count(std::string_view source_id);

  // Stores a reference file under `name`: a new source, or an undoable replacement of the
  // reference file of that name. A table source of that name is refused (NameHeldByTabular).
  ContextSource import_blob(std::string_view name, std::string_view description,
                            std::string_view file_name, std::vector<uint8_t> content,
                            std::optional<std::string> content_type);
  // The stored file and its type; none for an unknown id or a source without one.
  std::optional<context::StoredContent> read_blob(std::string_view id);

  std::optional<ContextSource> undo_replace(std::string_view id);
  std::optional<ContextSource> redo_replace(std::string_view id);
  HistoryDepths source_history(std::string_view id);

  std::optional<context::SourceRecord> find_source_record(std::string_view id);
  // Every source as stored, in name order.
  std::vector<context::SourceRecord> list_source_records();
  std::optional<context::SourceRecord> find_source_record_by_name(std::string_view name);
  // Checks the role and inserts the source with its views rebuilt, in one transaction.
  context::SourceRecord insert_source_record(context::SourceRecord record,
                                             std::optional<std::vector<uint8_t>> content,
                                             std::optional<std::string> content_type);
  void ensure_role_free(std::string_view role, std::optional<std::string_view> except);

  // The current time as the stores write it ("2025-01-31T09:05:00.250Z").
  std::string now() const;

 private:
  context::SourceRecord new_record(const ContextSourceCreateInput& input,
                                   const std::string& now) const;

  context::ContextStore& store_;
  platform::Env& env_;
};

// The facade over the kit's context store, after a look at the kit's state lock (poisoned:
// PoisonedLock); ContextStoreDisabled without a store.
ContextFacade kit_facade(sdk::NorvaKit& kit);

}  // namespace norva::context_data
