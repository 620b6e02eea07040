// The cell scan that bounds a workbook's sheets before anything of them is kept, and the one
// text form of a cell value.
//
// Every sheet is streamed cell by cell through account_sheet_cell, which enforces row order, limits
// on how many cells and how wide a span each sheet and the workbook may have, and a single budget
// of cell text shared by the whole workbook. Refusals are answered, not thrown; reader errors pass
// as XlsxError (staging) or become Refusal::SheetUnreadable (table import). Pure; any thread; each
// call owns its state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-processing/src/xlsx/limits.hpp"
#include "norva-processing/src/xlsx/workbook.hpp"

namespace norva::processing::xlsx {

// One sheet's accounting; rows and columns 0-based.
struct SheetScanState {
  bool has_first_row = false;
  uint32_t first_row = 0;
  bool has_min_col = false;
  uint32_t min_col = 0;
  uint64_t prev_span = 0;   // span carried from earlier sheets (set by the caller)
  uint64_t prev_cells = 0;  // cells carried from earlier sheets (set by the caller)
  uint64_t span = 0;
  uint64_t cells = 0;
  uint32_t last_row = 0;
  uint32_t max_col = 0;
  bool from_column_a = false;  // count the span from column A (table import)
};

// The bytes of text a value will cost: texts by length, far-out numbers by the digits their
// text will need, everything else nothing.
uint64_t cell_text_length(const Cell& value, const SharedStrings& shared) noexcept;

// Counts one cell (an empty value is not counted) and draws its text from `budget`.
std::optional<Refusal> account_sheet_cell(SheetScanState& state, uint32_t row, uint32_t col,
                                          const Cell& value, uint64_t text_length,
                                          uint64_t& budget);

// Streams sheet `index` through account_sheet_cell; a sheet that is not a worksheet counts
// nothing. A cell longer than the reader will hold is Refusal::CellText and empties the
// budget; other reader errors are thrown (XlsxError).
std::optional<Refusal> scan_sheet_cells(Workbook& workbook, size_t index, SheetScanState& state,
                                        uint64_t& budget);

// The table-import scan: at most MAX_WORKBOOK_SHEETS sheets, spans from column A and carried
// from sheet to sheet; any reader error is Refusal::SheetUnreadable.
std::optional<Refusal> check_table_workbook_cells(Workbook& workbook);

// The text of a value; none for an empty cell or an empty text.
std::optional<std::string> cell_text(const Cell& value, const SharedStrings& shared);
// The same appended to `out`; false (nothing appended) for none.
bool append_cell_text(std::string& out, const Cell& value, const SharedStrings& shared);

// A float with 15 significant digits, never with an exponent ("inf", "-inf", "NaN" when not
// finite; whole values as their integral digits).
std::string number_text(double value);
// A date-time serial as "YYYY-MM-DD HH:MM:SS", the date alone at midnight, the time alone on
// 1899-12-30, or an elapsed time as "[-]HH:MM:SS"; none when not finite, beyond 10,000,000 in
// magnitude or not representable.
std::optional<std::string> excel_date_text(double serial, bool duration, bool date1904);

// The error code of a cell ("#DIV/0!", ...).
std::string_view cell_error_text(CellErrorCode code) noexcept;

}  // namespace norva::processing::xlsx
