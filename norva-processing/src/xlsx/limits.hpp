// The hard limits of the spreadsheet reader and the fixed sentences with which it refuses a
// workbook.
//
// A refusal is a result, not an error: the inspection and the cell scan answer one (or none),
// and each caller words it inside its own message ("workbook not exploded: {}", "the workbook
// can't be previewed: {}", ...). The texts are shown to users as they stand.
#pragma once

#include <cstdint>
#include <string_view>

namespace norva::processing::xlsx {

// Archive inspection (check_workbook_archive).
inline constexpr uint64_t MAX_INFLATED_BYTES = 268'435'456;     // one entry, and all entries
inline constexpr uint64_t MAX_PART_BYTES = 4'194'304;           // one part read whole
inline constexpr uint64_t MAX_PARTS_BYTES = 16'777'216;         // all parts read whole
inline constexpr uint64_t MAX_COPY_ESTIMATE = 67'108'864;       // styles and sheets
inline constexpr uint64_t MAX_NAME_COPY_ESTIMATE = 44'739'244;  // defined names (.bin)
inline constexpr uint64_t MAX_SHARED_STRINGS = 8'000'000;
inline constexpr uint64_t MAX_SHARED_STRING_BYTES = 67'108'864;

// Cell scan.
inline constexpr uint64_t MAX_WORKBOOK_SHEETS = 64;
inline constexpr uint64_t MAX_SHEET_CELLS = 8'000'000;  // one sheet, and the workbook
inline constexpr uint64_t CELL_TEXT_BUDGET = 67'108'864;

enum class Refusal : uint8_t {
  Legacy,  // compound file: .xls or a password-protected workbook
  OpenDocument,
  ArchiveUnreadable,
  DeclaresTooMuch,  // declared inflated size
  PartTooLarge,
  PartsTooLarge,
  CopyEstimate,
  NameCopyEstimate,
  SharedStrings,
  XmlCharacters,
  Relationships,
  TooManySheets,
  SheetCells,     // one sheet's cells or span
  WorkbookCells,  // cells or span summed over the workbook
  CellText,       // the workbook's cell-text budget
  RowOrder,
  SheetUnreadable,  // table import: any reader error on a sheet
};

// The sentence of a refusal.
std::string_view refusal_text(Refusal refusal) noexcept;

}  // namespace norva::processing::xlsx
