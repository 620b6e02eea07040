// The records of the `context` family: the parameters its methods read and the answers they
// write (sources, rows, pages, history depths, reference files).
//
// Parameters: keys not listed are ignored; a missing required key, a repeated key or a value of
// the wrong type fails with the JSON reader's error. An optional key may be missing or null.
// A row is any JSON value, kept with its numbers' digits and its object keys in byte order.
// Answers are compact, every key written, in the order of the record's table.
//
// Plain values; any thread may build, read or write them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"

namespace norva::context_data {

using StringMap = std::map<std::string, std::string, std::less<>>;

// ---- answers -----------------------------------------------------------------------------------

// One source as callers see it: the stored JSON texts decoded.
struct ContextSource {
  std::string id;
  std::string name;
  std::string description;
  std::string type;
  std::string file_name;
  std::vector<std::string> key_columns;
  std::vector<std::string> column_names;
  StringMap column_map;
  int64_t row_count = 0;
  std::optional<std::string> file_hash;
  std::optional<std::string> role;
  std::optional<std::string> sheet_name;
  std::optional<int64_t> header_row;
  std::vector<json::Value> import_steps;
  std::string imported_at;
  std::string updated_at;
};
const json::RecordDesc& record_desc(const ContextSource*);

struct ContextRow {
  std::string id;
  std::string source_id;
  std::string key_value;
  json::Value data;
};
const json::RecordDesc& record_desc(const ContextRow*);

struct RowsPage {
  std::vector<ContextRow> rows;
  int64_t total = 0;
};
const json::RecordDesc& record_desc(const RowsPage*);

struct HistoryDepths {
  int64_t undo = 0;
  int64_t redo = 0;
};
const json::RecordDesc& record_desc(const HistoryDepths*);

// The stored file of a reference file.
struct ContextBlob {
  std::string content_base64;
  std::optional<std::string> content_type;
  uint64_t size = 0;
};
const json::RecordDesc& record_desc(const ContextBlob*);

// The answer of context.createSourceWithRows.
struct ImportOutcome {
  ContextSource source;
  uint64_t rows_imported = 0;
};
const json::RecordDesc& record_desc(const ImportOutcome*);

// ---- inputs --------------------------------------------------------------------------------

struct ContextSourceCreateInput {
  std::string name;
  std::string description;  // defaulted: empty (null refused)
  std::string type;
  std::string file_name;
  std::vector<std::string> key_columns;
  std::vector<std::string> column_names;
  StringMap column_map;  // defaulted: empty (null refused)
  std::optional<std::string> file_hash;
  std::optional<std::string> role;
  std::optional<std::string> sheet_name;
  std::optional<int64_t> header_row;
};
const json::RecordDesc& record_desc(const ContextSourceCreateInput*);

// Every field optional; a missing or null one is not given.
struct ContextSourceUpdate {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> key_columns;
  std::optional<std::vector<std::string>> column_names;
  std::optional<StringMap> column_map;
  std::optional<std::string> file_hash;
  std::optional<std::string> role;
  std::optional<std::string> sheet_name;
  std::optional<int64_t> header_row;
};
const json::RecordDesc& record_desc(const ContextSourceUpdate*);

struct ContextRowUpdate {
  std::string key_value;
  json::Value data;
};
const json::RecordDesc& record_desc(const ContextRowUpdate*);

// The new content of a table source.
struct ContextSourceReplaceInput {
  std::vector<json::Value> rows;
  std::vector<std::string> column_names;
  std::string file_name;
  std::optional<std::string> file_hash;
  std::optional<std::string> sheet_name;
  std::optional<int64_t> header_row;
};
const json::RecordDesc& record_desc(const ContextSourceReplaceInput*);

// ---- parameters ----------------------------------------------------------------------------

struct IdParams {
  std::string id;
};
const json::RecordDesc& record_desc(const IdParams*);

struct SourceIdParams {
  std::string source_id;
};
const json::RecordDesc& record_desc(const SourceIdParams*);

struct NameParams {
  std::string name;
};
const json::RecordDesc& record_desc(const NameParams*);

struct RowsPageParams {
  std::string source_id;
  int64_t limit = 0;
  int64_t offset = 0;
};
const json::RecordDesc& record_desc(const RowsPageParams*);

struct SearchRowsParams {
  std::string source_id;
  std::string query;
  int64_t limit = 0;
  int64_t offset = 0;
};
const json::RecordDesc& record_desc(const SearchRowsParams*);

struct QueryByKeyParams {
  std::string source_id;
  std::string key_value;
};
const json::RecordDesc& record_desc(const QueryByKeyParams*);

struct ContextRowsParams {
  std::string source_id;
  std::vector<json::Value> rows;
  std::vector<std::string> key_columns;
};
const json::RecordDesc& record_desc(const ContextRowsParams*);

struct UpdateRowParams {
  std::string id;
  ContextRowUpdate update;
};
const json::RecordDesc& record_desc(const UpdateRowParams*);

struct InputParams {
  ContextSourceCreateInput input;
};
const json::RecordDesc& record_desc(const InputParams*);

struct CreateWithRowsParams {
  ContextSourceCreateInput input;
  std::vector<json::Value> rows;
};
const json::RecordDesc& record_desc(const CreateWithRowsParams*);

struct UpdateSourceParams {
  std::string id;
  ContextSourceUpdate update;
};
const json::RecordDesc& record_desc(const UpdateSourceParams*);

struct ReplaceSourceParams {
  std::string id;
  ContextSourceReplaceInput input;
};
const json::RecordDesc& record_desc(const ReplaceSourceParams*);

struct ImportBlobParams {
  std::string name;
  std::optional<std::string> description;  // missing or null: empty text
  std::string file_name;
  std::string content_base64;
  std::optional<std::string> content_type;
};
const json::RecordDesc& record_desc(const ImportBlobParams*);

}  // namespace norva::context_data
