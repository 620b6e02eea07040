// The records of the file operations of context data: the import configuration that says how an
// uploaded CSV, TSV or workbook file becomes a source, the parameters of the three byte-carrying
// `context` methods, and their answers (the outcome of an import or a refresh, the sheet list of
// a preview).
//
// ContextFileImportConfig. Keys are exact; keys not listed are ignored; a key given twice, a
// missing required key of a step, or a value of the wrong type fail with the JSON reader's text
// ("duplicate field `name`", "invalid type: integer `5`, expected a string"; a configuration that
// is no object "invalid type: null, expected struct ContextFileImportConfig"). `name`,
// `keyColumns`, `columnMap` and `steps` read null as empty; `description`, `sheetName` and `role`
// read null as none. `headerRow` is read leniently: only a finite whole JSON number from 1 up to
// (not including) 2^64 gives the row; any other value (0, 2.5, "3", true, a list) counts as absent
// and never fails. The importers trim, check and apply the fields (file_import.hpp).
//
// Plain values; any thread may build, read or write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-context-data/src/records.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"
#include "norva-processing/src/import_steps.hpp"
#include "norva-processing/src/key_columns.hpp"

namespace norva::context_data {

using processing::ImportStep;
using processing::ImportStepReport;

// ---- the import configuration ----------------------------------------------------------------

struct ContextFileImportConfig {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> sheet_name;
  std::optional<uint64_t> header_row;  // 1-based
  std::vector<std::string> key_columns;
  StringMap column_map;  // column name to new column name
  std::optional<std::string> role;
  std::vector<ImportStep> steps;
};
const json::RecordDesc& record_desc(const ContextFileImportConfig*);

// A configuration read from an already parsed value (a chat tool's arguments); errors carry no
// position.
ContextFileImportConfig import_config_from_value(const json::Value& value);

// Reads just a list of steps, as the chat preview sends it: null means none, a list is read one
// element at a time, and any other value is refused. Every failure is the reader error
// "the steps aren't valid: {}" around the reader's text.
std::vector<ImportStep> step_list_from_value(const json::Value& value);

// The written form of a step list ("op" first, every key of the step), or none for no steps.
std::optional<std::string> written_steps(std::span<const ImportStep> steps);

// The lenient row rule of `headerRow`: the row a JSON value names, or none.
std::optional<uint64_t> lenient_row(const json::Value& value);

// ---- parameters ------------------------------------------------------------------------------

// context.importFile
struct ImportFileParams {
  std::string file_name;
  ContextFileImportConfig config;
};
const json::RecordDesc& record_desc(const ImportFileParams*);

// context.previewFile. `headerRow` must be a JSON number or null; a number pins the sheet only
// when it passes the lenient row rule (lenient_row).
struct FileParams {
  std::string file_name;
  std::optional<std::string> sheet_name;
  std::optional<json::Value> header_row;
};
const json::RecordDesc& record_desc(const FileParams*);

// context.refreshFromFile
struct RefreshFileParams {
  std::string id;
  std::string file_name;
};
const json::RecordDesc& record_desc(const RefreshFileParams*);

// ---- answers ---------------------------------------------------------------------------------

// A source written by an import or a refresh; `stepReport` is left out when empty.
struct ImportedFile {
  ContextSource source;
  uint64_t rows_imported = 0;
  std::vector<ImportStepReport> step_report;
};
const json::RecordDesc& record_desc(const ImportedFile*);

// A refusal the user can act on: 400 for input that is not acceptable, 409 for a clash with some
// other source. The two optional members are left out when absent.
struct ContextFileRefusal {
  uint32_t status = 400;  // an HTTP-like status, 400 or 409
  std::string error;
  std::optional<std::vector<std::string>> sheet_names;
  std::optional<uint64_t> suggested_header_row;
};
const json::RecordDesc& record_desc(const ContextFileRefusal*);

// Status 400 with the message.
ContextFileRefusal bad_request_refusal(std::string message);
// Status 409 with the message.
ContextFileRefusal conflict_refusal(std::string message);

// Written as an object with the one key "imported" or "refused".
using ContextFileOutcome = std::variant<ImportedFile, ContextFileRefusal>;
std::string file_outcome_json(const ContextFileOutcome& outcome);

// The answer of a preview: every sheet's name, then every sheet's preview, in workbook order.
struct SheetList {
  std::vector<std::string> sheet_names;
  std::vector<processing::TablePreview> sheets;
};
const json::RecordDesc& record_desc(const SheetList*);

}  // namespace norva::context_data
