// The records of the context store: a stored source and row as their columns hold them, the
// rows ready to insert, the update and replacement of a source, the saved fields of a version,
// the depths of a source's history, and the planned view of a table source.
//
// Texts are kept as stored: the JSON texts for key columns, column names, column map and import
// steps of a source, and for a row's data, go in and out of the store untouched; the context data
// facade decodes them. Plain values; any thread may build, read or copy them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace norva::context {

// The source type of a stored reference file; every other type is a table source.
inline constexpr std::string_view kBlobSourceType = "blob";

// One row of `context_sources`, without the stored content and its content type.
struct SourceRecord {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string source_type;  // "csv", "xlsx", "blob", or what a caller wrote
  std::string file_name;
  std::string key_columns;                // JSON array of names
  std::string column_names;               // JSON array of names, in column order
  std::optional<std::string> column_map;  // JSON object; an insert without one writes "{}"
  int64_t row_count = 0;
  std::optional<std::string> file_hash;
  std::optional<std::string> role;
  std::optional<std::string> sheet_name;
  std::optional<int64_t> header_row;
  std::optional<std::string> import_steps;  // JSON array of clean-up steps
  std::string imported_at;
  std::string updated_at;

  bool is_blob() const noexcept { return source_type == kBlobSourceType; }
};

// One row of `context_data`.
struct RowRecord {
  std::string id;
  std::string source_id;
  std::string key_value;
  std::string data;  // compact JSON object

  bool operator==(const RowRecord&) const = default;
};

// A row ready to insert: its key value and its data text.
struct PreparedRow {
  std::string key_value;
  std::string data;

  bool operator==(const PreparedRow&) const = default;
};

// Rows handed over batch after batch, for a write that never holds them all: the feed calls
// its writer with each batch, in order, and may throw to undo the write.
using PreparedRowWriter = std::function<void(std::span<const PreparedRow>)>;
using PreparedRowFeed = std::function<void(const PreparedRowWriter& write)>;

// The stored file of a source and its media type.
struct StoredContent {
  std::vector<uint8_t> bytes;
  std::optional<std::string> content_type;
};

// The fields a source update may set; an absent field leaves its column alone. A present role
// that is blank after trimming clears the role; any other role is stored as given.
struct SourceRecordUpdate {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> key_columns;
  std::optional<std::string> column_names;
  std::optional<std::string> column_map;
  std::optional<int64_t> row_count;
  std::optional<std::string> file_hash;
  std::optional<std::string> role;
  std::optional<std::string> sheet_name;
  std::optional<int64_t> header_row;
  std::optional<std::string> updated_at;
};

// One page of rows, plus how many rows matched in total before limit and offset were applied.
struct RowRecordPage {
  std::vector<RowRecord> rows;
  int64_t total = 0;
};

// The seven columns of a source that a saved version keeps and restores.
struct KeptFields {
  std::string column_names;
  std::string file_name;
  std::optional<std::string> file_hash;
  std::optional<std::string> content_type;
  std::optional<std::string> sheet_name;
  std::optional<int64_t> header_row;
  int64_t row_count = 0;

  bool operator==(const KeptFields&) const = default;
};

// A whole replacement of a source's rows and file fields.
struct SourceReplacement {
  std::vector<PreparedRow> rows;
  std::string column_names;
  std::string file_name;
  std::string now;  // written to `updated_at` and to the saved version's `created_at`
  std::optional<std::string> file_hash;
  std::optional<std::string> sheet_name;
  std::optional<int64_t> header_row;
  std::optional<std::vector<uint8_t>> content;
  std::optional<std::string> content_type;
  std::optional<std::string> description;  // none leaves the description alone
};

// How many saved versions each of a source's two stacks holds.
struct HistoryStacks {
  int64_t undo = 0;
  int64_t redo = 0;
};

// What the view naming needs of one table source.
struct SourceViewInput {
  std::string id;
  std::string name;
  std::vector<std::string> column_names;
  std::optional<std::string> role;
};

// One planned view of a table source.
struct SourceView {
  std::string view;
  std::string source_id;
  std::optional<std::string> role;   // none when the source has no role, or a blank one
  std::vector<std::string> columns;  // the column names that became view columns
  std::vector<std::string> skipped;  // those that did not

  bool operator==(const SourceView&) const = default;
};

// The statement that defines one view, with the columns it has and the names it skips.
struct SourceViewStatement {
  std::string sql;
  std::vector<std::string> columns;
  std::vector<std::string> skipped;
};

}  // namespace norva::context
