// libFuzzer target for the CSV reader. The input's first byte picks the delimiter (one of the
// four the sniffer chooses) and a window step; the rest is the text. Read whole, the text gives
// the same records as when it arrives in windows that grow as the table reader grows them,
// re-reading a record whose reading looked at the window's end. The table reader over the same
// bytes (decoded a chunk at a time, its delimiter sniffed as it goes) gives the rows of the
// bytes decoded at once and read whole, cell by cell and by their sizes alike; some texts that
// are decoded are read so again repeated past the first chunk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-processing/src/csv_reader.hpp"
#include "norva-processing/src/table_reader.hpp"
#include "norva-processing/src/tabular.hpp"
#include "norva-processing/src/text_chunks.hpp"

using namespace norva::processing;

namespace {

struct Read {
  uint64_t blank_lines_before = 0;
  std::vector<std::string> fields;
  bool operator==(const Read&) const = default;
};

void require(bool ok) {
  if (!ok) std::abort();
}

bool next(CsvReader& reader, Read& out) {
  CsvReader::Record record;
  out.fields.clear();
  const bool read = reader.next_record(
      record, [&out](std::string_view field) { out.fields.emplace_back(field); });
  out.blank_lines_before = record.blank_lines_before;
  require(record.fields == out.fields.size() && (read || out.fields.empty()));
  return read;
}

std::vector<Read> whole(std::string_view text, char delimiter) {
  CsvReader reader(text, delimiter);
  std::vector<Read> records;
  for (Read r; next(reader, r);) records.push_back(r);
  return records;
}

// The window holds text[start, end); a record read while the window ends before the text is
// kept only when its reading did not reach the window's end, else the window grows (by `step`
// at least, and at least doubling what it holds past `start`).
std::vector<Read> windowed(std::string_view text, char delimiter, size_t step) {
  std::vector<Read> records;
  size_t start = 0;
  size_t end = std::min(step, text.size());
  CsvReader reader(text.substr(0, 0), delimiter);
  for (;;) {
    reader.reset(text.substr(start, end - start));
    Read r;
    const bool read = next(reader, r);
    if (reader.reached_end() && end < text.size()) {
      end = std::min(text.size(), end + std::max(step, end - start));
      continue;
    }
    if (!read) return records;
    require(reader.position() > 0);
    start += reader.position();
    records.push_back(std::move(r));
  }
}

// The rows of a sheet as one digest (each cell's length and text, then the row's cell count),
// so that large sheets are compared without being held.
class RowDigest {
 public:
  void cell(std::string_view text) {
    mix(text.size());
    for (char c : text) mix(static_cast<unsigned char>(c));
  }
  void end_row(size_t cells) { mix(cells + (uint64_t{1} << 32)); }
  bool operator==(const RowDigest&) const = default;

 private:
  void mix(uint64_t v) { hash_ = (hash_ ^ v) * 0x100000001b3; }
  uint64_t hash_ = 0xcbf29ce484222325;
};

// The rows the table reader should give: the bytes decoded at once, the delimiter sniffed from
// the text, each record after an empty row for each blank line before it.
RowDigest expected_rows(std::span<const uint8_t> bytes) {
  const std::string text = decode_text_bytes(bytes);
  CsvReader reader(text, sniff_delimiter(text));
  RowDigest digest;
  CsvReader::Record record;
  bool first = true;
  const auto field = [&](std::string_view text) {
    // The record's blank lines are counted before its first field is handed over.
    for (uint64_t i = 0; first && i < record.blank_lines_before; ++i) digest.end_row(0);
    first = false;
    digest.cell(text);
  };
  while (reader.next_record(record, field)) {
    digest.end_row(record.fields);
    first = true;
  }
  return digest;
}

// The rows of the table reader, read cell by cell and again by their sizes alone.
void table(std::span<const uint8_t> bytes) {
  RowDigest rows;
  std::vector<SheetRowReader::RowSize> sizes;
  try {
    SheetRowReader reader = SheetRowReader::delimited(bytes);
    for (TableRowView row; reader.next(row);) {
      SheetRowReader::RowSize size;
      for (size_t j = 0; j < row.size(); ++j) {
        rows.cell(row.cell(j));
        size.text += row.cell(j).size();
      }
      size.cells = row.size();
      rows.end_row(row.size());
      sizes.push_back(size);
    }
    reader.rewind();
    size_t i = 0;
    for (SheetRowReader::RowSize size; reader.next_size(size); ++i) {
      require(i < sizes.size() && size.cells == sizes[i].cells && size.text == sizes[i].text);
    }
    require(i == sizes.size());
  } catch (const TableReadError& e) {
    require(e.kind() == TableReadErrorKind::TooManyColumns);
    return;
  }
  require(rows == expected_rows(bytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr char kDelimiters[] = {',', ';', '\t', '|'};
  const char delimiter = kDelimiters[data[0] % 4];
  const size_t step = data[0] / 4 % 16 + 1;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::vector<Read> records = whole(text, delimiter);
  require(windowed(text, delimiter, step) == records);
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  table(bytes);
  // An eighth of the texts that are decoded (not UTF-8) again as more than one of the table
  // reader's decoding chunks, so that records, characters and UTF-16 pairs meet the cut.
  if ((data[0] & 0xE0) == 0xE0 && size < 4096 &&
      text_chunks::classify(bytes).encoding != text_chunks::Encoding::Utf8) {
    std::vector<uint8_t> repeated;
    while (repeated.size() < text_chunks::kTextChunkBytes + 4096) {
      repeated.insert(repeated.end(), data + 1, data + size);
    }
    table(repeated);
  }
  return 0;
}
