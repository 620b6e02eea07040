// Sheet previews: every sheet of an uploaded workbook as a grid of texts (the first row as the
// column names, then the data rows), merged cells filled out, within a row limit per sheet and
// budgets for the whole workbook so that a huge workbook cannot exhaust memory.
//
// preview_sheets blocks (it reads the whole workbook): run it on a worker thread. Pure
// otherwise; any thread. Errors: SheetPreviewError, whose text is shown as it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-error/src/error.hpp"
#include "norva-json/src/record_fwd.hpp"

namespace norva::processing {

namespace xlsx {
struct Cell;
class SharedStrings;
}  // namespace xlsx

enum class SheetPreviewErrorKind : uint8_t {
  Refused,        // "the workbook can't be previewed: {}" with the reader's refusal
  NotWorkbook,    // "the file is not an .xlsx workbook"
  TooManyMerges,  // "the workbook can't be previewed: a sheet has more than 100000 merged ranges"
};

class SheetPreviewError : public norva::KindedError<SheetPreviewErrorKind> {
 public:
  SheetPreviewError(SheetPreviewErrorKind kind, const std::string& text,
                    std::exception_ptr cause = nullptr)
      : KindedError(kind, text, std::move(cause)) {}
  std::string_view domain() const noexcept override { return "sheet-preview"; }
};

// One previewed sheet; JSON keys "name", "columns", "rows", "truncated".
struct SheetPreview {
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  bool truncated = false;
};
const json::RecordDesc& record_desc(const SheetPreview*);

inline constexpr uint64_t kPreviewCellBudget = 2'000'000;
inline constexpr uint64_t kPreviewTextBudget = 33'554'432;
inline constexpr size_t kPreviewMaxMergedRanges = 100'000;
inline constexpr uint32_t kPreviewMaxColumns = 16'384;

// The sheets of an XLSX workbook, at most `row_limit` data rows each.
std::vector<SheetPreview> preview_sheets(std::span<const uint8_t> bytes, size_t row_limit);

// A float as ECMAScript writes a number ("1e+21", "0.000001", "1e-7", "-2.5").
std::string format_cell_value(double value);
// A stored cell value as the preview shows it ("" for an empty cell).
std::string preview_cell_text(const xlsx::Cell& value, const xlsx::SharedStrings& shared);

// "{label}: sheet {sheet} of {file} has no stored rows."
std::string sheet_rows_missing_error(std::string_view label, std::string_view sheet,
                                     std::string_view file_name);

}  // namespace norva::processing
