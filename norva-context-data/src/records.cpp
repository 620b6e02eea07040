/*
 * Holds the key tables that join the `context` records to JSON: each entry binds a member to its
 * key, its place in the written order and the rule for a missing or null value. The JSON layer
 * selects a table by overload on the pointer type and does not need an object, so the argument
 * stays unnamed. A table is a function-local static, built once even when several threads ask
 * first, and later calls return the same one. Records nested in others, such as a source inside an
 * outcome, are handled through their own tables.
 */
#include "norva-context-data/src/records.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::context_data {

using json::default_none;
using json::defaulted;
using json::field;
using json::record;

// Absent optional members are still written, as null, since this table uses json::optional and not
// the omitting form. The steps stay raw JSON values, so they are passed on without being decoded
// into ImportStep.
const json::RecordDesc& record_desc(const ContextSource*) {
  using T = ContextSource;
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "ContextSource",
      {field<&T::id>("id"), field<&T::name>("name"), field<&T::description>("description"),
       field<&T::type>("type"), field<&T::file_name>("fileName"),
       field<&T::key_columns>("keyColumns"), field<&T::column_names>("columnNames"),
       field<&T::column_map>("columnMap"), field<&T::row_count>("rowCount"),
       field<&T::file_hash>("fileHash", json::optional), field<&T::role>("role", json::optional),
       field<&T::sheet_name>("sheetName", json::optional),
       field<&T::header_row>("headerRow", json::optional), field<&T::import_steps>("importSteps"),
       field<&T::imported_at>("importedAt"), field<&T::updated_at>("updatedAt")}));
  return *d;
}

const json::RecordDesc& record_desc(const ContextRow*) {
  using T = ContextRow;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("ContextRow", {field<&T::id>("id"), field<&T::source_id>("sourceId"),
                               field<&T::key_value>("keyValue"), field<&T::data>("data")}));
  return *d;
}

// The total is a member of its own and is not worked out from the rows on the page.
const json::RecordDesc& record_desc(const RowsPage*) {
  using T = RowsPage;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("RowsPage", {field<&T::rows>("rows"), field<&T::total>("total")}));
  return *d;
}

// The table's name differs from the C++ type. It can show up in reader error texts ("expected
// struct ..."), so renaming it to match would change them.
const json::RecordDesc& record_desc(const HistoryDepths*) {
  using T = HistoryDepths;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("HistoryStacks", {field<&T::undo>("undo"), field<&T::redo>("redo")}));
  return *d;
}

// The size is written from its member, not measured from the base64 text, whose length differs: 3
// bytes encode to 4 characters.
const json::RecordDesc& record_desc(const ContextBlob*) {
  using T = ContextBlob;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("ContextBlob",
                {field<&T::content_base64>("contentBase64"),
                 field<&T::content_type>("contentType", json::optional), field<&T::size>("size")}));
  return *d;
}

const json::RecordDesc& record_desc(const ImportOutcome*) {
  using T = ImportOutcome;
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "ImportOutcome", {field<&T::source>("source"), field<&T::rows_imported>("rowsImported")}));
  return *d;
}

// The presence rules differ by field: without a description the member is empty text, but
// "description": null fails, whereas "role": null simply reads as none. Switching `defaulted` to
// another presence would change which inputs are accepted.
const json::RecordDesc& record_desc(const ContextSourceCreateInput*) {
  using T = ContextSourceCreateInput;
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "ContextSourceCreateInput",
      {field<&T::name>("name"), field<&T::description>("description", defaulted),
       field<&T::type>("type"), field<&T::file_name>("fileName"),
       field<&T::key_columns>("keyColumns"), field<&T::column_names>("columnNames"),
       field<&T::column_map>("columnMap", defaulted),
       field<&T::file_hash>("fileHash", json::optional), field<&T::role>("role", default_none),
       field<&T::sheet_name>("sheetName", default_none),
       field<&T::header_row>("headerRow", default_none)}));
  return *d;
}

// Missing and null read alike, so {"role":null} says the same as {} and cannot ask for a role to
// be cleared. An empty value does count as given: "description":"" sets the member to empty text,
// and "keyColumns":[] to an empty list.
const json::RecordDesc& record_desc(const ContextSourceUpdate*) {
  using T = ContextSourceUpdate;
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "ContextSourceUpdate",
      {field<&T::name>("name", json::optional),
       field<&T::description>("description", json::optional),
       field<&T::key_columns>("keyColumns", json::optional),
       field<&T::column_names>("columnNames", json::optional),
       field<&T::column_map>("columnMap", json::optional),
       field<&T::file_hash>("fileHash", json::optional), field<&T::role>("role", json::optional),
       field<&T::sheet_name>("sheetName", json::optional),
       field<&T::header_row>("headerRow", json::optional)}));
  return *d;
}

// Both keys are required, so a caller changing only the data must send the key value again.
const json::RecordDesc& record_desc(const ContextRowUpdate*) {
  using T = ContextRowUpdate;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("ContextRowUpdate", {field<&T::key_value>("keyValue"), field<&T::data>("data")}));
  return *d;
}

// Key columns and column map have no entry here; if sent, they are ignored like other unlisted
// keys, so this input cannot change them.
const json::RecordDesc& record_desc(const ContextSourceReplaceInput*) {
  using T = ContextSourceReplaceInput;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("ContextSourceReplaceInput",
                {field<&T::rows>("rows"), field<&T::column_names>("columnNames"),
                 field<&T::file_name>("fileName"), field<&T::file_hash>("fileHash", json::optional),
                 field<&T::sheet_name>("sheetName", default_none),
                 field<&T::header_row>("headerRow", default_none)}));
  return *d;
}

const json::RecordDesc& record_desc(const IdParams*) {
  static const NoDestructor<json::RecordDesc> d(
      record<IdParams>("IdParams", {field<&IdParams::id>("id")}));
  return *d;
}

// Kept apart from IdParams because the key differs: {"id":"a"} fails here for want of sourceId.
const json::RecordDesc& record_desc(const SourceIdParams*) {
  static const NoDestructor<json::RecordDesc> d(
      record<SourceIdParams>("SourceIdParams", {field<&SourceIdParams::source_id>("sourceId")}));
  return *d;
}

const json::RecordDesc& record_desc(const NameParams*) {
  static const NoDestructor<json::RecordDesc> d(
      record<NameParams>("NameParams", {field<&NameParams::name>("name")}));
  return *d;
}

// Limit and offset are both required. The zeros in the struct are only C++ initial values and do
// not stand in for a missing key.
const json::RecordDesc& record_desc(const RowsPageParams*) {
  using T = RowsPageParams;
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "RowsPageParams",
      {field<&T::source_id>("sourceId"), field<&T::limit>("limit"), field<&T::offset>("offset")}));
  return *d;
}

// The query must be present, though an empty text satisfies the reader.
const json::RecordDesc& record_desc(const SearchRowsParams*) {
  using T = SearchRowsParams;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("SearchRowsParams", {field<&T::source_id>("sourceId"), field<&T::query>("query"),
                                     field<&T::limit>("limit"), field<&T::offset>("offset")}));
  return *d;
}

const json::RecordDesc& record_desc(const QueryByKeyParams*) {
  using T = QueryByKeyParams;
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "QueryByKeyParams", {field<&T::source_id>("sourceId"), field<&T::key_value>("keyValue")}));
  return *d;
}

// The key columns travel beside the rows as a required list of their own, even though the source
// named by sourceId has key columns too.
const json::RecordDesc& record_desc(const ContextRowsParams*) {
  using T = ContextRowsParams;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("ContextRowsParams", {field<&T::source_id>("sourceId"), field<&T::rows>("rows"),
                                      field<&T::key_columns>("keyColumns")}));
  return *d;
}

const json::RecordDesc& record_desc(const UpdateRowParams*) {
  using T = UpdateRowParams;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("UpdateRowParams", {field<&T::id>("id"), field<&T::update>("update")}));
  return *d;
}

const json::RecordDesc& record_desc(const InputParams*) {
  using T = InputParams;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("InputParams", {field<&T::input>("input")}));
  return *d;
}

// Rows sit next to the input, not inside it: {"input":{...},"rows":[...]}. Rows placed within the
// input would be ignored there, and the missing outer key would fail.
const json::RecordDesc& record_desc(const CreateWithRowsParams*) {
  using T = CreateWithRowsParams;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("CreateWithRowsParams", {field<&T::input>("input"), field<&T::rows>("rows")}));
  return *d;
}

// The update object is required although its fields are all optional, so {"id":"a","update":{}}
// reads as an update that gives nothing, while {"id":"a"} fails.
const json::RecordDesc& record_desc(const UpdateSourceParams*) {
  using T = UpdateSourceParams;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("UpdateSourceParams", {field<&T::id>("id"), field<&T::update>("update")}));
  return *d;
}

const json::RecordDesc& record_desc(const ReplaceSourceParams*) {
  using T = ReplaceSourceParams;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("ReplaceSourceParams", {field<&T::id>("id"), field<&T::input>("input")}));
  return *d;
}

// A null description is accepted here, unlike in ContextSourceCreateInput, and leaves the member
// none; turning that into empty text happens after reading.
const json::RecordDesc& record_desc(const ImportBlobParams*) {
  using T = ImportBlobParams;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("ImportBlobParams",
                {field<&T::name>("name"), field<&T::description>("description", json::optional),
                 field<&T::file_name>("fileName"), field<&T::content_base64>("contentBase64"),
                 field<&T::content_type>("contentType", json::optional)}));
  return *d;
}

}  // namespace norva::context_data
