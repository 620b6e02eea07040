/*
 * Turns an XLSX workbook held in memory into one CSV text per sheet, builds a JSON manifest of the
 * sheets, and tells from the MIME type or file name whether an upload is tabular. The archive is
 * checked before it is opened; then a worksheet is streamed twice, first by scan_sheet_cells to
 * find its bounds and apply the limits, then through RangeWriter to write the CSV. The running
 * cell count passes from sheet to sheet. A sheet refused by the scan is noted and skipped by
 * tabulate_workbook_sheets, but ends open_checked_workbook with an exception.
 */
#include "norva-processing/src/tabular.hpp"

#include <algorithm>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-processing/src/xlsx/archive_check.hpp"
#include "norva-processing/src/xlsx/cell_scan.hpp"
#include "norva-processing/src/xlsx/saturating.hpp"
#include "norva-processing/src/xlsx/workbook.hpp"

namespace norva::processing {

using xlsx::Refusal;

WorkbookReadError::WorkbookReadError(xlsx::Refusal refusal)
    : KindedError(WorkbookReadErrorKind::Refusal, std::string(xlsx::refusal_text(refusal))),
      refusal_(refusal) {}

WorkbookReadError::WorkbookReadError(const std::string& text, std::exception_ptr cause)
    : KindedError(WorkbookReadErrorKind::Reader, text, std::move(cause)) {}

// Rethrows the cause only to get at its message; a cause not derived from std::exception keeps the
// general text.
WorkbookReadError WorkbookReadError::reader(std::exception_ptr cause) {
  std::string text = "workbook could not be read";
  try {
    std::rethrow_exception(cause);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  return WorkbookReadError(text, std::move(cause));
}

// The pointer only selects the overload by type and is never read. An empty "skipped" is left out
// of the JSON, so the key marks a refused sheet.
const json::RecordDesc& record_desc(const SheetManifestEntry*) {
  static const NoDestructor<json::RecordDesc> d(json::record<SheetManifestEntry>(
      "SheetManifestEntry",
      {
          json::field<&SheetManifestEntry::index>("index"),
          json::field<&SheetManifestEntry::name>("name"),
          json::field<&SheetManifestEntry::rows>("rows"),
          json::field<&SheetManifestEntry::cols>("cols"),
          json::field<&SheetManifestEntry::header>("header"),
          json::field<&SheetManifestEntry::skipped>(
              "skipped",
              json::FieldOptions{.presence = json::Presence::Optional, .omit_empty = true}),
      }));
  return *d;
}

// Filled by position, so the order must match the fields of SheetManifestEntry. The CSV text stays
// out of the manifest.
SheetManifestEntry manifest_entry(const SheetTable& t) {
  return {t.index, t.name, t.rows, t.cols, t.header, t.skipped};
}

std::string sheet_manifest_json(std::span<const SheetTable> tables) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("sheets");
  w.begin_array();
  for (const SheetTable& t : tables) json::write(w, manifest_entry(t));
  w.end_array();
  w.end_object();
  return out;
}

// ---- CSV and text --------------------------------------------------------------------------

void append_csv_field(std::string& out, std::string_view text) {
  // Empty text also takes this path and is written as nothing, not as a pair of quotes.
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(text);
    return;
  }
  out += '"';
  for (char c : text) {
    // Quotes are doubled inside a quoted field: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string csv_field(std::string_view text) {
  std::string out;
  append_csv_field(out, text);
  return out;
}

namespace {

// Swaps character for character, so the length stays the same and "\r\n" becomes two spaces. With
// no breaks left in cells, each sheet row is exactly one line of CSV.
void replace_line_breaks(std::string& s, size_t from) {
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] == '\r' || s[i] == '\n') s[i] = ' ';
  }
}

// Only `s` is lowered, so `suffix` must be given in lower case.
bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) noexcept {
  if (s.size() < suffix.size()) return false;
  s = s.substr(s.size() - suffix.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_workbook_upload(std::string_view mime_type, std::string_view file_name) noexcept {
  return mime_type == kXlsxMimeType || ends_with_ascii_ci(file_name, ".xlsx");
}

// The MIME type must match exactly: "text/csv; charset=utf-8" counts only if the file name's
// ending does.
bool is_tabular_upload(std::string_view mime_type, std::string_view file_name) noexcept {
  return mime_type == "text/csv" || mime_type == kXlsxMimeType ||
         ends_with_ascii_ci(file_name, ".xlsx") || ends_with_ascii_ci(file_name, ".csv") ||
         ends_with_ascii_ci(file_name, ".tsv");
}

// ---- workbooks ---------------------------------------------------------------------------------

namespace {

// Writes a sheet's used range (the scan's bounds) as CSV rows, streaming the cells once more:
// one row's cells are gathered, ordered by column and written before the next row starts.
class RangeWriter final : public xlsx::SheetVisitor {
 public:
  // The bounds must come from a scan that found a cell. Columns 2 to 4 give cols_ = 3.
  RangeWriter(const xlsx::SharedStrings& shared, const xlsx::SheetScanState& bounds,
              SheetTable& table)
      : shared_(shared),
        first_row_(bounds.first_row),
        last_row_(bounds.last_row),
        min_col_(bounds.min_col),
        cols_(bounds.max_col - bounds.min_col + 1),
        table_(table),
        next_row_(bounds.first_row) {}

  bool cell(uint32_t row, uint32_t col, const xlsx::Cell& value) override {
    // col < min_col_ is tested first, so the unsigned subtraction after it cannot wrap.
    if (value.kind == xlsx::Cell::Kind::Empty || row < first_row_ || row > last_row_ ||
        col < min_col_ || col - min_col_ >= cols_) {
      return true;
    }
    // A new row number writes out the row gathered so far. Rows must arrive in ascending order,
    // each in one run, because the output is only appended to.
    if (!have_row_ || row != row_) {
      flush();
      row_ = row;
      have_row_ = true;
    }
    size_t from = arena_.size();
    xlsx::append_cell_text(arena_, value, shared_);
    replace_line_breaks(arena_, from);
    // Offsets are kept instead of views because arena_ may reallocate as later cells are appended.
    entries_.push_back({col - min_col_, from, arena_.size() - from});
    return true;
  }
  bool merged(const xlsx::MergedRange&) override { return false; }

  // Must be called after the last cell: the final row is still held in entries_ until then.
  void finish() {
    flush();
    while (next_row_ <= last_row_) emit_row(static_cast<uint32_t>(next_row_), {});
  }

 private:
  struct Entry {
    uint32_t col;
    size_t offset;
    size_t length;
  };

  // Rows without cells are written first, so positions hold: after row 3, a flush of row 6 first
  // emits 4 and 5 as blank rows.
  void flush() {
    if (!have_row_) return;
    while (next_row_ < row_) emit_row(static_cast<uint32_t>(next_row_), {});
    // The sort must be stable: emit_row lets the last entry of a column win, which relies on equal
    // columns keeping their arrival order.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.col < b.col; });
    emit_row(row_, entries_);
    entries_.clear();
    arena_.clear();
    have_row_ = false;
  }

  void emit_row(uint32_t row, std::span<const Entry> entries) {
    // The break goes before each row but the first, so the text has no trailing newline.
    if (row > first_row_) table_.text += '\n';
    size_t e = 0;
    for (uint32_t c = 0; c < cols_; ++c) {
      std::string_view text;
      while (e < entries.size() && entries[e].col == c) {  // a repeated cell: the last one stands
        text = std::string_view(arena_).substr(entries[e].offset, entries[e].length);
        ++e;
      }
      if (c > 0) table_.text += ',';
      append_csv_field(table_.text, text);
      // The header takes the first row's texts without CSV quoting, blank cells included, so it
      // has cols_ entries.
      if (row == first_row_) table_.header.emplace_back(text);
    }
    // Widened to 64 bits so that the step past the highest 32-bit row cannot wrap to 0 and keep
    // the loops running.
    next_row_ = uint64_t{row} + 1;
  }

  const xlsx::SharedStrings& shared_;
  uint32_t first_row_;
  uint32_t last_row_;
  uint32_t min_col_;
  uint32_t cols_;
  SheetTable& table_;
  uint64_t next_row_;
  uint32_t row_ = 0;
  bool have_row_ = false;
  std::vector<Entry> entries_;
  std::string arena_;
};

// Converts only XlsxError; other exceptions pass through unchanged.
template <class F>
auto reader_call(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const xlsx::XlsxError&) {
    throw WorkbookReadError::reader(std::current_exception());
  }
}

// The archive check runs on the raw bytes before anything is opened; the sheet count is known only
// afterwards.
xlsx::Workbook open_after_inspection(std::span<const uint8_t> bytes) {
  if (auto refusal = xlsx::check_workbook_archive(bytes)) throw WorkbookReadError(*refusal);
  xlsx::Workbook workbook = reader_call([&] { return xlsx::Workbook::open(bytes); });
  if (workbook.sheets().size() > xlsx::MAX_WORKBOOK_SHEETS)
    throw WorkbookReadError(Refusal::TooManySheets);
  return workbook;
}

}  // namespace

// Each sheet gets an entry in workbook order, even when skipped or empty. A refusal costs only its
// own sheet, while a reader error ends the whole call.
std::vector<SheetTable> tabulate_workbook_sheets(std::span<const uint8_t> bytes) {
  xlsx::Workbook workbook = open_after_inspection(bytes);
  uint64_t budget = xlsx::CELL_TEXT_BUDGET;
  uint64_t cells = 0;
  std::vector<SheetTable> tables;
  for (size_t i = 0; i < workbook.sheets().size(); ++i) {
    SheetTable table;
    table.name = workbook.sheets()[i].name;
    table.index = i;
    xlsx::SheetScanState state;
    state.prev_cells = cells;
    if (auto refusal =
            reader_call([&] { return xlsx::scan_sheet_cells(workbook, i, state, budget); })) {
      table.skipped = std::string(xlsx::refusal_text(*refusal));
      tables.push_back(std::move(table));
      continue;
    }
    // A sheet with no cells, or one that is not a worksheet, keeps its entry but gets no CSV text.
    if (state.has_first_row && workbook.sheets()[i].kind == xlsx::SheetKind::Worksheet) {
      // Both ends count: rows 2 to 5 give 4. The 64-bit cast keeps the + 1 from overflowing.
      table.rows = uint64_t{state.last_row} - state.first_row + 1;
      table.cols = uint64_t{state.max_col} - state.min_col + 1;
      RangeWriter writer(workbook.shared_strings(), state, table);
      reader_call([&] { workbook.read_sheet(i, writer); });
      // Has to run before `table` is moved into the list, since the writer appends to it by
      // reference.
      writer.finish();
    }
    cells = xlsx::sat_add(cells, state.cells);
    tables.push_back(std::move(table));
  }
  return tables;
}

// The first refusal throws, so a returned workbook has had all its sheets scanned.
xlsx::Workbook open_checked_workbook(std::span<const uint8_t> bytes) {
  xlsx::Workbook workbook = open_after_inspection(bytes);
  uint64_t budget = xlsx::CELL_TEXT_BUDGET;
  uint64_t cells = 0;
  for (size_t i = 0; i < workbook.sheets().size(); ++i) {
    xlsx::SheetScanState state;
    state.prev_cells = cells;
    if (auto refusal =
            reader_call([&] { return xlsx::scan_sheet_cells(workbook, i, state, budget); })) {
      throw WorkbookReadError(*refusal);
    }
    cells = xlsx::sat_add(cells, state.cells);
  }
  return workbook;
}

// Drops the opened workbook; the result is whether an exception is thrown.
void check_workbook_limits(std::span<const uint8_t> bytes) { open_checked_workbook(bytes); }

}  // namespace norva::processing
