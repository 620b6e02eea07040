#include "norva-processing/src/table_reader.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "norva-json/src/text.hpp"
#include "norva-processing/src/csv_reader.hpp"
#include "norva-processing/src/tabular.hpp"
#include "norva-processing/src/text_chunks.hpp"
#include "norva-processing/src/xlsx/archive_check.hpp"
#include "norva-processing/src/xlsx/cell_scan.hpp"
#include "norva-processing/src/xlsx/saturating.hpp"
#include "norva-processing/src/xlsx/workbook.hpp"

namespace norva::processing {

TableReadError TableReadError::reader(std::string_view description, std::exception_ptr cause) {
  return TableReadError(TableReadErrorKind::Reader,
                        fmt::format("could not read the workbook: {}", description),
                        std::move(cause), 0);
}

TableReadError TableReadError::malformed(std::exception_ptr cause) {
  return TableReadError(TableReadErrorKind::Malformed,
                        "could not read the workbook: the file is malformed", std::move(cause), 0);
}

TableReadError TableReadError::too_many_columns(uint64_t columns) {
  return TableReadError(TableReadErrorKind::TooManyColumns,
                        fmt::format("the file has {} columns; at most {} can be imported", columns,
                                    kTableColumnLimit),
                        nullptr, columns);
}

TableReadError TableReadError::limit(std::string_view message) {
  return TableReadError(TableReadErrorKind::Limit, std::string(message), nullptr, 0);
}

TableReadError TableReadError::refused(std::string_view message) {
  return TableReadError(TableReadErrorKind::Refused,
                        fmt::format("could not read the workbook: {}", message), nullptr, 0);
}

bool is_delimited_text_name(std::string_view file_name) noexcept {
  if (file_name.size() < 4) return false;
  std::string_view ending = file_name.substr(file_name.size() - 4);
  char lower[4];
  for (size_t i = 0; i < 4; ++i) {
    const char c = ending[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view l(lower, 4);
  return l == ".csv" || l == ".tsv" || l == ".txt";
}

// ---- delimited text
// ------------------------------------------------------------------------------

TableRow TableRowView::to_row() const {
  TableRow out;
  out.reserve(size());
  for (size_t j = 0; j < size(); ++j) {
    const std::string_view c = cell(j);
    if (c.empty()) {
      out.emplace_back();
    } else {
      out.emplace_back(std::in_place, c);
    }
  }
  return out;
}

struct SheetRowReader::Impl {
  std::string name;
  // Delimited text: UTF-8 is read where it lies (`text`, the whole of it). Other encodings are
  // decoded a chunk at a time into `window`, which holds the text from the record being read (at
  // `start`) to as far as has been decoded; a record whose reading looked at the window's end is
  // read again once the window holds more (twice as much, so that a quote never closed costs a
  // bounded number of readings).
  std::string_view text;
  bool decoded = false;
  text_chunks::EncodedText encoded;
  std::optional<text_chunks::DecodedChunks> chunks;
  std::string window;
  size_t start = 0;
  char delimiter = ',';
  std::optional<CsvReader> csv;
  uint64_t blanks = 0;  // blank lines still to hand out before the record that follows them
  bool record_next = false;
  // A sheet already read, and the next row's index.
  std::optional<TableSheet> sheet;
  size_t at = 0;

  // Runs `parse` over the reader at the next record, as often as the window needs to grow.
  template <class Parse>
  auto read(Parse&& parse) {
    if (!decoded) return parse(*csv);
    for (;;) {
      csv->reset(std::string_view(window).substr(start));
      auto result = parse(*csv);
      if (!csv->reached_end() || chunks->done()) {
        start += csv->position();
        if (start >= text_chunks::kTextChunkBytes && 2 * start >= window.size()) {
          window.erase(0, start);
          start = 0;
        }
        return result;
      }
      const size_t want = std::max(text_chunks::kTextChunkBytes, window.size() - start);
      const size_t before = window.size();
      while (window.size() - before < want && !chunks->done()) window += chunks->next();
    }
  }

  // The next row: a held sheet's row handed to `held`, or a record's fields to `field` after
  // `start` (called again when the record is read again); false after the last row. A record of
  // more than 16384 fields is refused.
  template <class Held, class Start, class Field>
  bool next(Held&& held, Start&& start, Field&& field) {
    if (sheet) {
      if (at >= sheet->rows.size()) return false;
      held(sheet->rows[at++]);
      return true;
    }
    switch (advance()) {
      case Next::End: return false;
      case Next::Blank: return true;
      case Next::Record: break;
    }
    CsvReader::Record record;
    read([&](CsvReader& reader) {
      start();
      return reader.next_record(record, field);
    });
    if (record.fields > kTableColumnLimit) throw TableReadError::too_many_columns(record.fields);
    return true;
  }

  // What delimited text holds next.
  enum class Next : uint8_t { End, Blank, Record };
  Next advance() {
    if (blanks > 0) {
      --blanks;
      return Next::Blank;
    }
    if (!record_next) {
      const std::optional<uint64_t> before =
          read([](CsvReader& reader) { return reader.skip_blank_lines(); });
      if (!before) return Next::End;
      record_next = true;
      if (*before > 0) {
        blanks = *before - 1;
        return Next::Blank;
      }
    }
    record_next = false;
    return Next::Record;
  }
};

SheetRowReader::SheetRowReader(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
SheetRowReader::SheetRowReader(SheetRowReader&&) noexcept = default;
SheetRowReader& SheetRowReader::operator=(SheetRowReader&&) noexcept = default;
SheetRowReader::~SheetRowReader() = default;

SheetRowReader SheetRowReader::delimited(std::span<const uint8_t> bytes) {
  auto impl = std::make_unique<Impl>();
  impl->name = "Sheet1";
  // UTF-8 (its byte order mark dropped) is read where it lies; other encodings are decoded.
  const text_chunks::EncodedText encoded = text_chunks::classify(bytes);
  if (encoded.encoding == text_chunks::Encoding::Utf8) {
    impl->text = text_chunks::as_chars(encoded.bytes);
    impl->delimiter = sniff_delimiter(impl->text);
  } else {
    impl->decoded = true;
    impl->encoded = encoded;
    text_chunks::DelimiterSniffer sniffer;
    for (text_chunks::DecodedChunks chunks(encoded); !chunks.done() && !sniffer.decided();) {
      sniffer.feed(chunks.next());
    }
    impl->delimiter = sniffer.finish();
  }
  SheetRowReader reader(std::move(impl));
  reader.rewind();
  return reader;
}

SheetRowReader SheetRowReader::of(TableSheet sheet) {
  auto impl = std::make_unique<Impl>();
  impl->name = sheet.name;
  impl->sheet = std::move(sheet);
  return SheetRowReader(std::move(impl));
}

const std::string& SheetRowReader::name() const noexcept { return impl_->name; }

void SheetRowReader::rewind() {
  Impl& r = *impl_;
  r.at = 0;
  r.blanks = 0;
  r.record_next = false;
  if (r.sheet) return;
  r.csv.emplace(r.text, r.delimiter);
  if (r.decoded) {
    r.chunks.emplace(r.encoded);
    r.window.clear();
    r.start = 0;
  }
}

bool SheetRowReader::next(TableRowView& row) {
  row.clear();
  return impl_->next(
      [&](const TableRow& cells) {
        for (const TableCell& cell : cells) row.push(cell ? *cell : std::string_view());
      },
      [&] { row.clear(); },
      [&](std::string_view field) {
        if (row.size() < kTableColumnLimit) row.push(field);  // a longer record is refused
      });
}

bool SheetRowReader::next_size(RowSize& size) {
  size = {};
  return impl_->next(
      [&](const TableRow& cells) {
        size.cells = cells.size();
        for (const TableCell& cell : cells) size.text += cell ? cell->size() : 0;
      },
      [&] { size = {}; },
      [&](std::string_view field) {
        ++size.cells;
        size.text += field.size();
      });
}

TableSheet read_delimited_table(std::span<const uint8_t> bytes) {
  SheetRowReader reader = SheetRowReader::delimited(bytes);
  TableSheet sheet;
  sheet.name = reader.name();
  TableRowView row;
  while (reader.next(row)) sheet.rows.push_back(row.to_row());
  return sheet;
}

// ---- workbooks
// -----------------------------------------------------------------------------------

namespace {

constexpr std::string_view kTooManyMerges =
    "workbook has more merged regions than this reader will hold";

// One worksheet's cells placed at their absolute positions, and its merged regions.
class GridVisitor final : public xlsx::SheetVisitor {
 public:
  GridVisitor(const xlsx::SharedStrings& shared, uint64_t& merge_total)
      : shared_(shared), merge_total_(merge_total) {}

  bool cell(uint32_t row, uint32_t col, const xlsx::Cell& value) override {
    if (value.kind == xlsx::Cell::Kind::Empty) return true;
    if (!used_) {
      first_row_ = last_row_ = row;
      first_col_ = last_col_ = col;
      used_ = true;
    }
    first_row_ = std::min(first_row_, row);
    last_row_ = std::max(last_row_, row);
    first_col_ = std::min(first_col_, col);
    last_col_ = std::max(last_col_, col);
    if (rows.size() <= row) rows.resize(uint64_t{row} + 1);
    TableRow& cells = rows[row];
    if (cells.size() <= col) cells.resize(uint64_t{col} + 1);
    cells[col] = xlsx::cell_text(value, shared_);
    return true;
  }

  bool merged(const xlsx::MergedRange& region) override {
    merge_total_ = xlsx::sat_add(merge_total_, 1);
    if (merge_total_ > kMaxMergedRegions) return false;
    merges.push_back(region);
    return true;
  }

  // The used range as the rows of the sheet: every row of the range as wide as its right edge.
  void finish() {
    if (!used_) {
      rows.clear();
      return;
    }
    rows.resize(uint64_t{last_row_} + 1);
    for (uint64_t r = first_row_; r <= last_row_; ++r) rows[r].resize(uint64_t{last_col_} + 1);
  }

  std::vector<TableRow> rows;
  std::vector<xlsx::MergedRange> merges;

 private:
  const xlsx::SharedStrings& shared_;
  uint64_t& merge_total_;
  bool used_ = false;
  uint32_t first_row_ = 0;
  uint32_t last_row_ = 0;
  uint32_t first_col_ = 0;
  uint32_t last_col_ = 0;
};

// Fills the sheet's merged regions with their start cell, within the sheet's cell budget and the
// workbook's text budget; the first region beyond either ends the filling of this sheet.
void fill_merged_regions(std::vector<TableRow>& rows, const std::vector<xlsx::MergedRange>& regions,
                         uint64_t& byte_budget) {
  const uint64_t count = rows.size();
  uint64_t width = 0;
  for (const TableRow& row : rows) width = std::max<uint64_t>(width, row.size());
  uint64_t cell_budget = xlsx::sat_mul(count, width);
  for (const xlsx::MergedRange& m : regions) {
    const uint64_t sr = m.first_row;
    const uint64_t sc = m.first_col;
    if (sr >= count || sc >= width || rows[sr].size() <= sc) continue;
    const TableCell value = rows[sr][sc];
    const uint64_t er = m.last_row < sr ? sr : std::min<uint64_t>(m.last_row, count - 1);
    const uint64_t ec = m.last_col < sc ? sc : std::min<uint64_t>(m.last_col, width - 1);
    const uint64_t cells = xlsx::sat_mul(er - sr + 1, ec - sc + 1);
    const uint64_t bytes = value ? xlsx::sat_mul(value->size(), cells) : 0;
    if (cells > cell_budget || bytes > byte_budget) return;
    cell_budget -= cells;
    byte_budget -= bytes;
    for (uint64_t r = sr; r <= er; ++r) {
      TableRow& row = rows[r];
      if (row.size() < ec + 1) row.resize(ec + 1);
      for (uint64_t c = sc; c <= ec; ++c) row[c] = value;
    }
  }
}

std::vector<TableSheet> read_workbook_table(std::span<const uint8_t> bytes) {
  if (std::optional<xlsx::Refusal> refusal = xlsx::check_workbook_archive(bytes))
    throw TableReadError::refused(xlsx::refusal_text(*refusal));
  std::optional<xlsx::Workbook> opened;
  try {
    opened.emplace(xlsx::Workbook::open(bytes));
  } catch (const xlsx::XlsxError& e) {
    throw TableReadError::reader(e.what(), std::current_exception());
  }
  xlsx::Workbook& workbook = *opened;
  if (std::optional<xlsx::Refusal> refusal = xlsx::check_table_workbook_cells(workbook))
    throw TableReadError::refused(xlsx::refusal_text(*refusal));

  std::vector<TableSheet> sheets;
  uint64_t merge_total = 0;
  uint64_t byte_budget = kMergeFillTextBudget;
  try {
    const xlsx::SharedStrings& shared = workbook.shared_strings();
    // Every worksheet is read before any is filled: the merged-region count is the workbook's.
    std::vector<GridVisitor> grids;
    for (size_t i = 0; i < workbook.sheets().size(); ++i) {
      if (workbook.sheets()[i].kind != xlsx::SheetKind::Worksheet) continue;
      GridVisitor& grid = grids.emplace_back(shared, merge_total);
      workbook.read_sheet(i, grid);
      if (merge_total > kMaxMergedRegions) throw TableReadError::refused(kTooManyMerges);
      grid.finish();
      sheets.push_back(TableSheet{workbook.sheets()[i].name, {}});
    }
    for (size_t s = 0; s < sheets.size(); ++s) {
      fill_merged_regions(grids[s].rows, grids[s].merges, byte_budget);
      sheets[s].rows = std::move(grids[s].rows);
    }
  } catch (const xlsx::XlsxError& e) {
    throw TableReadError::reader(e.what(), std::current_exception());
  }
  return sheets;
}

bool starts_with_bytes(std::span<const uint8_t> bytes, std::initializer_list<uint8_t> magic) {
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

bool starts_like_an_archive(std::span<const uint8_t> bytes) {
  return starts_with_bytes(bytes, {0x50, 0x4B, 0x03, 0x04}) ||
         starts_with_bytes(bytes, {0xD0, 0xCF, 0x11, 0xE0});
}

}  // namespace

std::vector<TableSheet> read_table(std::span<const uint8_t> bytes, std::string_view file_name) {
  if (is_delimited_text_name(file_name) && !starts_like_an_archive(bytes)) {
    std::vector<TableSheet> out;
    out.push_back(read_delimited_table(bytes));
    return out;
  }
  return read_workbook_table(bytes);
}

std::vector<SheetRowReader> read_table_rows(std::span<const uint8_t> bytes,
                                            std::string_view file_name) {
  std::vector<SheetRowReader> out;
  if (is_delimited_text_name(file_name) && !starts_like_an_archive(bytes)) {
    out.push_back(SheetRowReader::delimited(bytes));
    return out;
  }
  for (TableSheet& sheet : read_workbook_table(bytes))
    out.push_back(SheetRowReader::of(std::move(sheet)));
  return out;
}

}  // namespace norva::processing
