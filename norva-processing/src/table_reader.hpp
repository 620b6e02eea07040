// Table reading: an uploaded spreadsheet file (delimited text or an XLSX workbook) as a list of
// sheets, each a grid of optional cell texts at the positions of the file: row i of the grid is
// line or sheet row i+1, cell j is column j+1. No header is chosen here.
//
// Delimited text is decoded (decode_text_bytes), its delimiter sniffed from its first non-blank
// line (sniff_delimiter) and read by our CSV reader (csv_reader.hpp) into one sheet "Sheet1":
// blank lines kept as empty rows, empty fields absent, other fields exactly as written, at most
// 16384 fields in a record. Workbooks are read by our XLSX reader under its hard limits:
// worksheets in workbook order (hidden ones too; chart, dialog and macro sheets left out), each
// with its used range placed absolutely (empty rows above it, absent cells left of it), cells
// through the one cell text of the reader, merged regions filled within fixed budgets.
//
// Every failure ends the read with a TableReadError and no partial sheets; a table is never
// returned short.
//
// The rows of a sheet can also be read one at a time (SheetRowReader), as often as a caller
// needs to pass over them: delimited text is then never held as a table, only read again from
// the caller's bytes, so a caller that measures a sheet before it keeps anything of it costs
// little beyond the file itself.
//
// Synchronous and pure: it works on the whole file in memory and owns nothing after it returns;
// any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-error/src/error.hpp"

namespace norva::processing {

using TableCell = std::optional<std::string>;  // absent, or a non-empty text
using TableRow = std::vector<TableCell>;

// One sheet of a read file. Rows may differ in length; an empty row has no cells.
struct TableSheet {
  std::string name;
  std::vector<TableRow> rows;
};

enum class TableReadErrorKind : uint8_t {
  Reader,          // "could not read the workbook: {}" with the XLSX reader's description
  Malformed,       // "could not read the workbook: the file is malformed"
  TooManyColumns,  // "the file has {} columns; at most {} can be imported"
  Refused,         // "could not read the workbook: {}" with a reader limit's message
  Limit,           // a caller's limit on the table it builds, its message as it stands
};

class TableReadError : public norva::KindedError<TableReadErrorKind> {
 public:
  static TableReadError reader(std::string_view description, std::exception_ptr cause = nullptr);
  static TableReadError malformed(std::exception_ptr cause = nullptr);
  static TableReadError too_many_columns(uint64_t columns);
  static TableReadError refused(std::string_view message);
  static TableReadError limit(std::string_view message);

  // The field count of the offending record, for TooManyColumns.
  uint64_t columns() const noexcept { return columns_; }
  std::string_view domain() const noexcept override { return "table-read"; }

 private:
  TableReadError(TableReadErrorKind kind, const std::string& text, std::exception_ptr cause,
                 uint64_t columns)
      : KindedError(kind, text, std::move(cause)), columns_(columns) {}
  uint64_t columns_ = 0;
};

inline constexpr uint64_t kTableColumnLimit = 16'384;         // fields of one record
inline constexpr uint64_t kMaxMergedRegions = 1'000'000;      // one workbook
inline constexpr uint64_t kMergeFillTextBudget = 67'108'864;  // copied by merge filling

// True when the name, ASCII letters lowered, ends in ".csv", ".tsv" or ".txt".
bool is_delimited_text_name(std::string_view file_name) noexcept;

// The sheets of an uploaded file; of `file_name` only the ending is used. A name of delimited
// text whose bytes begin like a ZIP archive or an OLE compound document is read as a workbook.
// Throws TableReadError.
std::vector<TableSheet> read_table(std::span<const uint8_t> bytes, std::string_view file_name);

// Delimited text alone (what read_table does for a delimited name), for callers that know.
TableSheet read_delimited_table(std::span<const uint8_t> bytes);

// One row as SheetRowReader hands it out: the cells' texts one after another, cell j ending at
// ends[j]; an absent cell is empty (a present cell never is). Reused from row to row, so that
// reading allocates only while rows grow.
struct TableRowView {
  std::string text;
  std::vector<size_t> ends;

  size_t size() const noexcept { return ends.size(); }
  std::string_view cell(size_t j) const noexcept {
    const size_t start = j == 0 ? 0 : ends[j - 1];
    return std::string_view(text).substr(start, ends[j] - start);
  }
  bool empty() const noexcept { return text.empty(); }  // no present cell
  void clear() noexcept {
    text.clear();
    ends.clear();
  }
  void push(std::string_view cell) {
    text.append(cell);
    ends.push_back(text.size());
  }
  TableRow to_row() const;
};

// The rows of one sheet in order, from the first again after rewind(). Delimited text is read
// from the caller's bytes, which must outlive the reader: UTF-8 where it lies, other encodings
// decoded a chunk at a time into a window that holds little more than the record being read
// (the rest of the file only behind a quote that is never closed); a workbook's sheet is held as
// read_table reads it.
class SheetRowReader {
 public:
  // The one sheet "Sheet1" of delimited text, as read_delimited_table reads it.
  static SheetRowReader delimited(std::span<const uint8_t> bytes);
  // A sheet already read.
  static SheetRowReader of(TableSheet sheet);

  SheetRowReader(SheetRowReader&&) noexcept;
  SheetRowReader& operator=(SheetRowReader&&) noexcept;
  ~SheetRowReader();

  const std::string& name() const noexcept;
  // The next row into `row`; false after the last. Delimited text throws
  // TableReadError::too_many_columns at a record of more than 16384 fields.
  bool next(TableRowView& row);
  // The next row's size alone, for a caller that measures rows without keeping them: its cell
  // count and the bytes of its present cells. The same rows as next(), and the same failure.
  struct RowSize {
    size_t cells = 0;
    uint64_t text = 0;
  };
  bool next_size(RowSize& size);
  void rewind();

 private:
  struct Impl;
  explicit SheetRowReader(std::unique_ptr<Impl> impl) noexcept;
  std::unique_ptr<Impl> impl_;
};

// The sheets of an uploaded file as read_table gives them, each to be read row by row: delimited
// text without any table built, a workbook read whole first. Throws TableReadError.
std::vector<SheetRowReader> read_table_rows(std::span<const uint8_t> bytes,
                                            std::string_view file_name);

}  // namespace norva::processing
