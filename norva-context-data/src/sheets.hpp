// The sheets of an uploaded file as tables for context data: every sheet read (processing's
// read_table), its header row chosen or suggested, its columns named, its data rows kept with
// their sheet row numbers; the clean-up steps run under the import limits; and the preview of
// every sheet with its suggested key columns.
//
// Limits of a step run: at most 50 steps ("at most 50 steps can run on one import"), and after
// every step the table may hold up to 16384 columns, 20,000,000 cells, and cell text totalling
// 268,435,456 bytes (column names are free); reaching a limit exactly is allowed. A failure of step
// n, its own or a limit's, is "Step {n} ({op}): {text}" and the table is dropped.
//
// The same limits on cells and text hold while a sheet is read (scan_sheet): a table that
// would pass them is refused before it is built, as "the sheet would have more than 20000000
// cells" or "the sheet would grow past 256 MB of text". A sheet is read in two passes over its
// rows: the scan, which keeps only its first rows, and the pieces of its table
// (for_each_table_piece), which a caller takes through the steps (StepStream) one piece at a
// time, so that neither a preview nor an import ever holds the whole table.
//
// Stateless: every call reads the bytes it is given afresh. Pure computations on values the
// caller owns; any thread. The readers throw processing::TableReadError (a limit passed while
// reading: its kind Limit); nothing else throws but std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-context-data/src/file_records.hpp"
#include "norva-processing/src/import_steps.hpp"
#include "norva-processing/src/key_columns.hpp"
#include "norva-processing/src/table_reader.hpp"

namespace norva::context_data {

inline constexpr size_t kMaxImportSteps = 50;
inline constexpr size_t kPreviewSampleRows = 10;
inline constexpr size_t kHeaderSuggestionRows = 20;

// One sheet as a table: the columns from its header row, the data rows below it (each exactly
// one cell per column) with their 1-based sheet row numbers in `table.row_numbers`.
struct SheetTable {
  std::string name;
  processing::ImportSheet table;
  uint64_t row_count = 0;   // the rows when built, and again after the steps
  uint64_t header_row = 1;  // 1-based
};

// The limits on the table a sheet becomes, while it is read and after every step.
struct ImportLimits {
  uint64_t cells = processing::kStepCellLimit;  // rows times columns
  uint64_t text = processing::kStepTextLimit;   // bytes of the present cells
};

// What one reading of a sheet learns before its table is built: what build_sheet_table makes
// of the sheet, without its rows.
struct SheetScan {
  std::string name;
  uint64_t header_row = 1;           // as build_sheet_table chooses it
  std::vector<std::string> columns;  // named as build_sheet_table names them
  uint64_t data_rows = 0;            // rows below the header row with a present cell
  uint64_t data_text = 0;            // the bytes of their present cells
};

// Reads the sheet from its first row, keeping only its first 20 rows (and the given header
// row). With `limits`, a table of more cells or text than they allow fails as soon as that is
// certain, with TableReadError::limit and the step run's texts ("the sheet would have more than
// 20000000 cells", "the sheet would grow past 256 MB of text").
SheetScan scan_sheet(processing::SheetRowReader& rows, std::optional<uint64_t> header_row,
                     const std::optional<ImportLimits>& limits);

// The data rows of a scanned sheet, read again from its first row, in order: each row as the
// reader hands it (no cell past the columns is present) with its 1-based row number; `on_row`
// answers whether to go on.
void for_each_data_row(
    processing::SheetRowReader& rows, const SheetScan& scan,
    const std::function<bool(const processing::TableRowView& row, uint64_t number)>& on_row);

// The same rows padded to the columns, handed to `on_piece` a few thousand cells at a time (a sheet
// without data rows gives one empty piece, so that its columns still pass). `on_piece` may change
// or empty the piece and answers whether to go on.
void for_each_table_piece(processing::SheetRowReader& rows, const SheetScan& scan,
                          const std::function<bool(processing::ImportSheet&)>& on_piece);

// The clean-up steps run over a table that comes in pieces, with the outcome run_import_steps
// gives over the whole table: the first step in step order that fails (its own check, or a
// limit after it) names the failure, whichever piece showed it, and a step that has failed
// passes nothing on, so that what a failed run still reads costs no more than the steps before
// it.
class StepStream {
 public:
  explicit StepStream(std::span<const ImportStep> steps, const ImportLimits& limits = {});

  // Runs the steps over the next piece; what comes through (the next rows of the cleaned table,
  // under its columns) is left in the piece. Once a step has failed no rows come through.
  void feed(processing::ImportSheet& piece);
  // Whether more pieces can still change the outcome.
  bool wants_more() const noexcept;
  // After the last piece: one report per step, or the failure's text ("Step {n} ({op}): {text}"
  // or "at most 50 steps can run on one import").
  std::variant<std::vector<ImportStepReport>, std::string> finish();

 private:
  struct Stage {
    processing::ImportStepPass pass;
    uint64_t rows = 0;
    uint64_t text = 0;
    size_t columns = 0;
    std::optional<std::string> failure;  // the step's own, or a limit's that no piece can change
  };
  std::span<const ImportStep> steps_;
  ImportLimits limits_;
  std::vector<Stage> stages_;
  size_t failed_at_;  // the first stage that failed, or the number of stages
};

// A sheet pinned to a header row in a preview.
struct SheetPin {
  std::string sheet_name;
  uint64_t header_row = 1;
};

// True when the text reads as a number once spaces, "$", "%", "," and other white space are
// removed: a decimal number with a finite value, or 0x, 0o or 0b digits (one "+" allowed after
// the prefix) that fit 64 bits ("$1,250.00", "12 %", "-3.5e2", "0x1F"; not "N/A", "12-31").
bool looks_numeric(std::string_view text);

// The 1-based header row among the sheet's first 20 rows: the first whose present cells number
// at least the larger of 2 and 70 % of the fullest row's and are mostly not numeric; failing
// that the first as full as the fullest; failing that (or for an empty sheet) 1.
uint64_t suggest_header_row(std::span<const processing::TableRow> rows);

// The names of the columns (as many as the longest row has cells): the trimmed texts of the
// header row's cells, "Column_{n}" for an absent or blank one, a name already taken made unique
// as "{name}_{k}" with k from 2, raised while the result is taken too.
std::vector<std::string> name_header_columns(std::span<const processing::TableRow> rows,
                                             uint64_t header_row);

// The column names from the header row's cells (none: every column generated) for a sheet whose
// longest row has `width` cells.
std::vector<std::string> name_columns(const processing::TableRow* header, size_t width);

// Turns the sheet into a table, using the requested header row if it is in range (1 up to the
// row count, where an empty sheet counts as 1) and the suggested row otherwise.
SheetTable build_sheet_table(processing::TableSheet sheet, std::optional<uint64_t> header_row);

// The tables of every sheet, each built with `header_row` where it fits that sheet, each held
// to the import limits while it is read.
struct SheetTables {
  std::vector<SheetTable> tables;
  std::vector<std::string> sheet_names;
};
SheetTables read_sheet_tables(std::span<const uint8_t> bytes, std::string_view file_name,
                              std::optional<uint64_t> header_row);

// The first sheet named exactly `sheet_name`, built alone; none when there is no such sheet.
std::optional<SheetTable> read_named_sheet(std::span<const uint8_t> bytes,
                                           std::string_view file_name, std::string_view sheet_name,
                                           std::optional<uint64_t> header_row);

// Runs the steps in order on the table; the table reshaped with one report per step, or the
// failure's text. The table's row count is set when every step has run.
struct StepRun {
  SheetTable table;
  std::vector<ImportStepReport> reports;
};
std::variant<StepRun, std::string> run_import_steps(SheetTable table,
                                                    std::span<const ImportStep> steps);

// The preview of a table: its first `sample_count` rows, the key columns suggested over its
// first 100, and an empty step report.
processing::TablePreview preview_sheet_table(const SheetTable& table, size_t sample_count);

// The preview of every sheet; the pin's header row applies to the sheet of exactly that name.
SheetList preview_sheets(std::span<const uint8_t> bytes, std::string_view file_name,
                         size_t sample_count, const std::optional<SheetPin>& pin);

// Scans `names` in order and returns the first with no exact match in `columns`.
std::optional<std::string> first_missing_column(std::span<const std::string> names,
                                                std::span<const std::string> columns);

}  // namespace norva::context_data
