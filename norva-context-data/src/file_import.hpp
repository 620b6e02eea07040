// Turning an uploaded CSV, TSV or workbook file into a context source, previewing such a file,
// and refreshing a source from a new copy of its file: the work of the byte-carrying `context`
// methods (context.importFile, context.previewFile, context.refreshFromFile) and of the chat's
// import of an attached file.
//
// Import. The file is read into tables, one sheet is picked, the configured clean-up steps run
// under the import limits, and the configuration is checked against the cleaned table and the
// other sources; the source, its rows and its steps (in their written form) are then written in
// one transaction, which checks the role and that the source takes no other source's view
// again. What the user can fix is answered as a refusal (400: the input does not fit; 409: it
// conflicts with another source), in this order: "Source name is required", "At least one key
// column is required", 'A source named "{}" already exists', 'Sheet "{}" not found', the step
// run's text, "Sheet has no data rows", 'columnMap renames "{}", which isn't a column{}',
// 'Key column "{}" not found in sheet columns', the view takeover, and the role taken. A name
// taken or a view taken between the checks and the write is refused as at the checks.
//
// Refresh. The source's rows are replaced undoably from the new file read as the source was
// (its sheet, header row, steps, column map and key columns); every refusal (400) writes
// nothing, and a file that reads back the same rows and file fields writes nothing either. An
// unknown id (also one deleted before the write) answers none.
//
// Memory: an import or a preview never holds the file's table. The chosen sheet is read in
// passes over the caller's bytes: a scan that holds the import limits while it reads (a table
// past them is refused 400 with the limit's text before anything is built), a run of the steps
// piece by piece when there are steps, and the pass that writes the rows batch by batch inside
// the write's transaction. A refresh builds its table whole, the same limits held while it is
// read.
//
// Concurrency: the file is read and cleaned without any lock, except the import's last pass,
// which runs inside the write's transaction and holds the store's lock; each store step takes
// the store's lock on its own, after a look at the kit's state lock.
//
// Errors (rejections, not refusals): a file the reader cannot read is the kit error Context
// around Query with the reader's text ("context store error: could not read the workbook:
// ..."); no context store is ContextStoreDisabled; a poisoned kit lock PoisonedLock; any other
// store failure the ContextStoreError as thrown; stored key columns that do not decode the kit
// error Json.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "norva-context-data/src/file_records.hpp"
#include "norva-context-data/src/sheets.hpp"
#include "norva-processing/src/table_reader.hpp"

namespace norva::sdk {
class NorvaKit;
class SdkError;
}  // namespace norva::sdk

namespace norva::context_data {

// The reader's failure as the kit error Context around Query with its text.
sdk::SdkError table_read_error_to_sdk(const processing::TableReadError& error);

// Whether a store failure's text is the unique-name failure of a source insert.
bool is_source_name_conflict(std::string_view text) noexcept;

// The column map without the renames to the empty text.
StringMap drop_empty_renames(const StringMap& column_map);

// The first key of the map, in key order, that is not one of `columns`.
std::optional<std::string> first_unknown_rename(const StringMap& column_map,
                                                std::span<const std::string> columns);

// Imports the file's bytes as a table source under `config`; `file_name` decides between
// delimited text and a workbook and is stored with the source.
ContextFileOutcome import_file(sdk::NorvaKit& kit, const ContextFileImportConfig& config,
                               std::string_view file_name, std::span<const uint8_t> bytes);

// The sheets of the file, the sheet named in the parameters pinned to their header row when
// both are given.
SheetList preview_file(const FileParams& params, std::span<const uint8_t> bytes);

// Refreshes the table source `id` from the file's bytes; none when no source has the id.
std::optional<ContextFileOutcome> refresh_source(sdk::NorvaKit& kit, std::string_view id,
                                                 std::string_view file_name,
                                                 std::span<const uint8_t> bytes);

}  // namespace norva::context_data
