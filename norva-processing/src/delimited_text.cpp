// Delimited text as one sheet table, in a stream: the bytes are decoded chunk by chunk and
// read by libcsv twice, once to measure the table (records, widest record, the exact length of
// its CSV text, the capped header) and once to write it, a piece at a time, to a sink: the
// table's whole text (tabulate_delimited_text) or its stored value (tabulate_delimited_stream,
// whose writer reads the bytes again each time). What is held besides the caller's bytes is
// the capped header, one decoded chunk, one piece of text (a long field is handed over in
// pieces) and libcsv's current field, which may not grow past the limit of a field.

#include <algorithm>
#include <array>
#include <functional>
#include <stdexcept>

#include <csv.h>

#include "norva-json/src/text.hpp"
#include "norva-processing/src/tabular.hpp"
#include "norva-processing/src/text_chunks.hpp"
#include "norva-processing/src/xlsx/saturating.hpp"

namespace norva::processing {

namespace {

using text_chunks::as_chars;
using text_chunks::classify;
using text_chunks::DecodedChunks;
using text_chunks::DelimiterSniffer;
using text_chunks::EncodedText;
using text_chunks::Encoding;
using text_chunks::kTextChunkBytes;

constexpr size_t kChunkBytes = kTextChunkBytes;

bool is_line_break(char c) noexcept { return c == '\r' || c == '\n'; }

int no_space(unsigned char) { return 0; }

// How a reading of the text ended.
enum class Reading { Whole, Failed, FieldTooLong };

// Runs libcsv over the decoded text: fields kept with their spaces, records of any length, a
// field of at most `field_bytes` (libcsv holds the field it reads whole). `h.field(text)` and
// `h.record()` see what it reads. When the parser fails, or a field grows past its limit, the
// reading stops: the record it was reading then never ends.
template <class Handler>
Reading read_records(EncodedText text, char delimiter, uint64_t field_bytes, Handler& h) {
  csv_parser parser;
  if (csv_init(&parser, 0) != 0) return Reading::Failed;
  csv_set_delim(&parser, static_cast<unsigned char>(delimiter));
  csv_set_space_func(&parser, no_space);
  csv_set_blk_size(&parser, 64 * 1024);  // a long field grows its buffer in fewer steps
  auto on_field = [](void* data, size_t length, void* self) {
    static_cast<Handler*>(self)->field(
        std::string_view(length ? static_cast<const char*>(data) : "", length));
  };
  auto on_record = [](int, void* self) { static_cast<Handler*>(self)->record(); };
  DecodedChunks chunks(text);
  Reading read = Reading::Whole;
  while (read == Reading::Whole && !chunks.done()) {
    std::string_view chunk = chunks.next();
    if (csv_parse(&parser, chunk.data(), chunk.size(), on_field, on_record, &h) != chunk.size()) {
      read = Reading::Failed;
    } else if (parser.entry_pos > field_bytes) {
      read = Reading::FieldTooLong;  // a chunk past the limit at most
    }
  }
  if (read == Reading::Whole) csv_fini(&parser, on_field, on_record, &h);
  csv_free(&parser);
  return read;
}

// The length of a field in the table's text: line breaks become spaces, then RFC 4180 quoting.
uint64_t csv_length(std::string_view field) noexcept {
  uint64_t quotes = 0;
  bool comma = false;
  for (char c : field) {
    quotes += c == '"';
    comma = comma || c == ',';
  }
  return field.size() + (quotes || comma ? 2 + quotes : 0);
}

// Appends the field as the table writes it; `out` is handed to `flush` whenever it reaches
// kChunkBytes, also inside a long field.
template <class Flush>
void append_table_field(std::string& out, std::string_view field, Flush&& flush) {
  bool quote = field.find_first_of(",\"") != std::string_view::npos;
  if (quote) out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += is_line_break(c) ? ' ' : c;
    if (out.size() >= kChunkBytes) flush();
  }
  if (quote) out += '"';
}

// The header's entries cost their length plus one; the entry that does not fit whole is cut at
// a character boundary and ends the header.
class HeaderBuilder {
 public:
  explicit HeaderBuilder(uint64_t budget) : left_(budget) {}

  void add(std::vector<std::string>& header, std::string_view text) {
    if (left_ == 0) return;
    --left_;
    const bool cut = text.size() > left_;
    if (cut) {
      size_t keep = left_;
      while (keep > 0 && (static_cast<uint8_t>(text[keep]) & 0xC0) == 0x80) --keep;
      text = text.substr(0, keep);
    }
    std::string& entry = header.emplace_back(text);
    std::replace_if(entry.begin(), entry.end(), is_line_break, ' ');
    left_ = cut ? 0 : left_ - text.size();
  }

 private:
  uint64_t left_;
};

// The first reading: what the table will hold, and its header.
struct TableShape {
  explicit TableShape(uint64_t header_budget) : header_builder(header_budget) {}

  uint64_t rows = 0;
  uint64_t cols = 0;
  uint64_t fields = 0;
  uint64_t field_bytes = 0;         // the fields as they stand in the text, quoting included
  std::vector<std::string> header;  // the first record's fields, within the header's budget

  uint64_t record_fields = 0;
  uint64_t record_bytes = 0;
  HeaderBuilder header_builder;

  void field(std::string_view text) {
    ++record_fields;
    record_bytes += csv_length(text);
    if (rows == 0) header_builder.add(header, text);
  }
  void record() {
    if (rows == 0) first_fields = record_fields;
    ++rows;
    cols = std::max(cols, record_fields);
    fields += record_fields;
    field_bytes += record_bytes;
    record_fields = record_bytes = 0;
  }
  // The header padded to the widest record, as the table's first row is.
  // A first record the parser left unfinished gives none.
  std::vector<std::string> padded_header() {
    if (rows == 0) return {};
    std::vector<std::string> out = std::move(header);
    for (uint64_t i = first_fields; i < cols; ++i) header_builder.add(out, {});
    return out;
  }
  // Every record padded to `cols` fields, "," between fields and "\n" between records.
  uint64_t text_bytes() const noexcept {
    if (rows == 0) return 0;
    return field_bytes + rows * (cols - 1) + (rows - 1);
  }
  uint64_t padding_cells() const noexcept { return xlsx::sat_mul(rows, cols) - fields; }

  uint64_t first_fields = 0;  // the first record's field count
};

// The second reading: the table's text, handed to the sink in pieces of about kChunkBytes, the
// records past the measured ones ignored.
class TableWriter {
 public:
  TableWriter(const TableShape& shape, const std::function<void(std::string_view)>& sink)
      : rows_(shape.rows), cols_(shape.cols), sink_(sink) {}

  void field(std::string_view text) {
    if (record_ >= rows_ || in_record_ >= cols_) return;
    begin_field();
    append_table_field(piece_, text, [this] { flush(); });
  }
  void record() {
    if (record_ >= rows_) return;
    while (in_record_ < cols_) begin_field();
    ++record_;
    in_record_ = 0;
    if (piece_.size() >= kChunkBytes) flush();
  }
  // Hands over the rest; answers the bytes written.
  uint64_t finish() {
    flush();
    return written_;
  }

 private:
  void begin_field() {
    if (in_record_ == 0 && record_ > 0) piece_ += '\n';
    if (in_record_ > 0) piece_ += ',';
    ++in_record_;
  }
  void flush() {
    if (piece_.empty()) return;
    sink_(piece_);
    written_ += piece_.size();
    piece_.clear();
  }

  uint64_t rows_;
  uint64_t cols_;
  const std::function<void(std::string_view)>& sink_;
  std::string piece_;
  uint64_t record_ = 0;
  uint64_t in_record_ = 0;
  uint64_t written_ = 0;
};

}  // namespace

std::string decode_text_bytes(std::span<const uint8_t> bytes) {
  EncodedText text = classify(bytes);
  if (text.encoding == Encoding::Utf8) return std::string(as_chars(text.bytes));
  std::string out;
  out.reserve(text.bytes.size() + text.bytes.size() / 4);
  for (DecodedChunks chunks(text); !chunks.done();) out += chunks.next();
  return out;
}

char sniff_delimiter(std::string_view text) {
  DelimiterSniffer sniffer;
  sniffer.feed(text);
  return sniffer.finish();
}

std::vector<SheetTable> tabulate_delimited_stream(std::span<const uint8_t> bytes,
                                                  const DelimitedLimits& limits) {
  const EncodedText text = classify(bytes);
  DelimiterSniffer sniffer;
  for (DecodedChunks chunks(text); !chunks.done() && !sniffer.decided();)
    sniffer.feed(chunks.next());
  const char delimiter = sniffer.finish();

  TableShape shape(limits.header_bytes);
  const Reading read = read_records(text, delimiter, limits.field_bytes, shape);

  std::vector<SheetTable> out(1);
  SheetTable& table = out.front();
  table.name = "Sheet1";
  if (read == Reading::FieldTooLong) {
    table.skipped = std::string(xlsx::refusal_text(xlsx::Refusal::CellText));
    return out;
  }
  // Short records are padded to the widest: a wide line over many short ones would multiply
  // the text, so padding past the larger of the sheet cell limit and the file's size is refused.
  if (shape.padding_cells() > std::max<uint64_t>(limits.padding_cells, bytes.size())) {
    table.skipped = std::string(xlsx::refusal_text(xlsx::Refusal::SheetCells));
    return out;
  }
  table.rows = shape.rows;
  table.cols = shape.rows ? shape.cols : 0;
  table.header = shape.padded_header();
  const uint64_t size = shape.text_bytes();
  table.streamed = StreamedText{
      size, [text, delimiter, field_bytes = limits.field_bytes, shape = std::move(shape),
             size](const std::function<void(std::string_view)>& sink) {
        TableWriter writer(shape, sink);
        read_records(text, delimiter, field_bytes, writer);
        // The second reading writes what the first measured; anything else is a fault here.
        if (writer.finish() != size) throw std::logic_error("delimited text read differently");
      }};
  return out;
}

std::vector<SheetTable> tabulate_delimited_text(std::span<const uint8_t> bytes,
                                                const DelimitedLimits& limits) {
  std::vector<SheetTable> out = tabulate_delimited_stream(bytes, limits);
  SheetTable& table = out.front();
  if (table.streamed) {
    table.text.reserve(table.streamed->size);
    table.streamed->write([&](std::string_view piece) { table.text.append(piece); });
    table.streamed.reset();
  }
  return out;
}

}  // namespace norva::processing
