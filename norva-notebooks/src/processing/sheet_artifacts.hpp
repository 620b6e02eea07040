// The sheet artifacts of an exploded spreadsheet: under a staged file, one "xlsx-manifest"
// ("{id}:xlsx-manifest", the manifest JSON) and one "xlsx-sheet" per sheet
// ("{id}:xlsx-sheet:{index}", the sheet's CSV, with the references name, sheetIndex, rows and
// cols), so that sheets are read without opening the workbook again.
//
// Synchronous, on the caller's thread. Errors: processing::ProcessingStoreError.
#pragma once

#include <span>
#include <string_view>

#include "norva-notebooks/src/processing/processing_handle.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-processing/src/tabular.hpp"

namespace norva::notebooks {

// Stores the manifest and each sheet in order, in one transaction: all of them or, on a
// failure, none. An artifact whose id exists is kept as it is (exploding a file twice keeps the
// first explosion).
void explode_workbook(ProcessingHandle& handle, std::string_view file_id,
                      std::span<const processing::SheetTable> sheets, platform::Env& env);

// The same with `first` (the staged file itself, when given) stored before them in the same
// transaction, so that an upload is never stored without its explosion, nor the reverse.
void store_with_sheet_artifacts(ProcessingHandle& handle, const notebook_file::NewArtifact* first,
                                std::string_view file_id,
                                std::span<const processing::SheetTable> sheets, platform::Env& env);

}  // namespace norva::notebooks
