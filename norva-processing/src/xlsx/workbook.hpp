// Our XLSX reader: a workbook opened from bytes in memory, its sheets in workbook order, and
// one sheet's cells streamed in document order.
//
// Only the small parts are read whole, with pugixml (root and workbook relationships, the
// workbook, the styles), each under the per-part cap. Shared strings and worksheets are parsed
// incrementally by XmlPullReader through a bounded window, straight out of the decompressing
// stream: a sheet is never held in memory, and a consumer sees each cell once, as (row,
// column, value), and keeps what it needs. Every decompressed part is counted while it is
// read and refused when it delivers more than its entry declared (a ZIP whose headers lie)
// or more than the cap of its kind. No part's XML may carry a document type declaration, so
// no entity is ever defined, expanded or fetched.
//
// Callers run check_workbook_archive first; the reader does not repeat that inspection.
//
// Ownership: a Workbook borrows the bytes it was opened on; they must outlive it. One thread
// at a time. Errors: XlsxError (a reader error; its text is the reader's own), thrown by open
// and by the reading calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-error/src/error.hpp"

namespace norva::processing::xlsx {

enum class XlsxErrorKind : uint8_t {
  NotZip,        // "workbook is not a ZIP archive"
  Unsupported,   // a binary (.xlsb) workbook
  MissingPart,   // a part the workbook needs is not in the archive
  Malformed,     // a part that does not read (XML, numbers, references)
  PartTooLarge,  // a part that inflates past its declaration or its cap
  NotWorksheet,  // a chart, dialog or macro sheet read as a worksheet
  NoSuchSheet,
  CellTooLarge,  // one cell holds more text than the workbook's whole cell-text budget
};

class XlsxError : public norva::KindedError<XlsxErrorKind> {
 public:
  XlsxError(XlsxErrorKind kind, const std::string& message, std::exception_ptr cause = nullptr)
      : KindedError(kind, message, std::move(cause)) {}
  std::string_view domain() const noexcept override { return "xlsx"; }
};

enum class SheetKind : uint8_t { Worksheet, Chartsheet, Dialogsheet, Macrosheet };

struct SheetInfo {
  std::string name;
  SheetKind kind = SheetKind::Worksheet;
  std::string part;  // the sheet's part in the archive (empty when the workbook names none)
};

enum class CellErrorCode : uint8_t { Div0, NA, Name, Null, Num, Ref, Value, GettingData };

// A cell value as the stream delivers it. `text` views stay valid only during the callback.
struct Cell {
  enum class Kind : uint8_t {
    Empty,
    Int,
    Float,
    String,
    SharedString,  // `shared` indexes the workbook's shared strings
    Bool,
    DateTime,     // `number` is the serial; `duration` marks an elapsed time
    DateTimeIso,  // `text`
    DurationIso,  // `text`
    Error,
  };
  Kind kind = Kind::Empty;
  bool formula = false;  // the cell holds a formula; the value is its stored result
  bool duration = false;
  bool date1904 = false;  // the workbook's date system, for DateTime
  bool boolean = false;
  CellErrorCode error = CellErrorCode::NA;
  uint32_t shared = 0;
  int64_t integer = 0;
  double number = 0;
  std::string_view text;
};

// A merged range, 0-based and inclusive.
struct MergedRange {
  uint32_t first_row = 0;
  uint32_t first_col = 0;
  uint32_t last_row = 0;
  uint32_t last_col = 0;
};

// What a sheet read hands its consumer.
class SheetVisitor {
 public:
  virtual ~SheetVisitor() = default;
  // One cell; answer false to stop reading the sheet.
  virtual bool cell(uint32_t row, uint32_t col, const Cell& value) = 0;
  // One merged range (they follow the cells); answer false to stop reading them.
  virtual bool merged(const MergedRange&) { return true; }
};

// The shared-strings table: every string once, in one buffer.
class SharedStrings {
 public:
  size_t size() const noexcept { return offsets_.empty() ? 0 : offsets_.size() - 1; }
  std::string_view at(size_t index) const noexcept {
    return std::string_view(text_).substr(offsets_[index], offsets_[index + 1] - offsets_[index]);
  }
  void add(std::string_view s);
  void clear() noexcept;

 private:
  std::string text_;
  std::vector<uint64_t> offsets_;
};

class Workbook {
 public:
  // Opens the workbook: relationships, workbook part and styles. Throws XlsxError.
  static Workbook open(std::span<const uint8_t> bytes);

  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  ~Workbook();

  // Every sheet, of every kind, in workbook order.
  const std::vector<SheetInfo>& sheets() const noexcept;
  bool date1904() const noexcept;

  // The shared strings, read on first use. Throws XlsxError.
  const SharedStrings& shared_strings();

  // Streams the cells of sheet `index` in document order, then its merged ranges. A sheet
  // that is not a worksheet throws XlsxError NotWorksheet before anything is delivered; a
  // shared-string cell whose index the table does not hold throws Malformed.
  void read_sheet(size_t index, SheetVisitor& visitor);

 private:
  struct Impl;
  explicit Workbook(std::unique_ptr<Impl> impl) noexcept;
  std::unique_ptr<Impl> impl_;
};

// Cell reference text ("B7", "$B$7") as 0-based row and column; none when it does not read.
std::optional<std::pair<uint32_t, uint32_t>> parse_cell_reference(std::string_view ref) noexcept;

// Whether a number format (built-in id, or the custom format code when there is one) shows
// dates or times, and whether it shows an elapsed time ("[h]:mm:ss").
struct DateFormat {
  bool date = false;
  bool duration = false;
};
DateFormat classify_number_format(uint32_t id, std::optional<std::string_view> code) noexcept;

}  // namespace norva::processing::xlsx
