// Spreadsheets and delimited text as sheet tables: what a staged upload is exploded into (one
// CSV text per sheet plus a manifest), and the workbook check that staging and previews run
// before they accept a workbook.
//
// Workbooks are read by our XLSX reader under the hard limits of the archive inspection and
// the cell scan: every sheet is streamed and counted before its cells are turned into text,
// and a sheet beyond the limits is kept as a skipped entry, never held in memory.
//
// Pure and synchronous; any thread. Workbook failures are thrown as WorkbookReadError: a
// refusal (one of the reader's fixed sentences, which is then its whole text) or an error of
// the XLSX reader (its text, the XlsxError kept as cause). Delimited text never fails.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-error/src/error.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-processing/src/xlsx/limits.hpp"

namespace norva::processing {

namespace xlsx {
class Workbook;
}

enum class WorkbookReadErrorKind : uint8_t { Refusal, Reader };

class WorkbookReadError : public norva::KindedError<WorkbookReadErrorKind> {
 public:
  explicit WorkbookReadError(xlsx::Refusal refusal);
  // Wraps the XLSX reader's error (the current exception's text).
  static WorkbookReadError reader(std::exception_ptr cause);

  // The refusal, for the Refusal kind.
  std::optional<xlsx::Refusal> refusal() const noexcept { return refusal_; }
  std::string_view domain() const noexcept override { return "workbook"; }

 private:
  WorkbookReadError(const std::string& text, std::exception_ptr cause);
  std::optional<xlsx::Refusal> refusal_;
};

// Text made on demand, piece after piece, for a table too large to hold beside its file:
// `size` bytes in all, handed to the sink in order by `write`. It borrows what it is made from.
struct StreamedText {
  uint64_t size = 0;
  std::function<void(const std::function<void(std::string_view piece)>& sink)> write;
};

// One tabulated sheet. A skipped sheet has an empty header and text and 0 rows and columns.
struct SheetTable {
  std::string name;                      // "Sheet1" for delimited text
  std::vector<std::string> header;       // the texts of the first row, one per column
  std::string text;                      // the sheet as CSV: "," between fields, "\n" between rows
  std::optional<StreamedText> streamed;  // instead of `text`: the same text, made on demand
  uint64_t index = 0;                    // position in the workbook, skipped sheets included
  uint64_t rows = 0;
  uint64_t cols = 0;
  std::optional<std::string> skipped;  // the refusal of a sheet that was not tabulated
};

// A sheet in the "xlsx-manifest": the table without its text; "skipped" only when skipped.
struct SheetManifestEntry {
  uint64_t index = 0;
  std::string name;
  uint64_t rows = 0;
  uint64_t cols = 0;
  std::vector<std::string> header;
  std::optional<std::string> skipped;
};
const json::RecordDesc& record_desc(const SheetManifestEntry*);

SheetManifestEntry manifest_entry(const SheetTable& table);
// The manifest's content: {"sheets":[...]}, compact.
std::string sheet_manifest_json(std::span<const SheetTable> tables);

// Every sheet of an XLSX workbook, in workbook order, under the reader's limits.
std::vector<SheetTable> tabulate_workbook_sheets(std::span<const uint8_t> bytes);
// What delimited text may cost beyond its own text. The header holds the first record's fields
// while they fit in `header_bytes` (each field its length plus one; the field that does not
// fit is cut at a character boundary and ends the header), so a header has fewer entries than
// the table has columns only past that budget. Padding short records to the widest may add at
// most the larger of `padding_cells` and the file's byte count in empty cells; a table that
// needs more is kept as a skipped sheet. So is one with a field of more than `field_bytes` (a
// quote that opens a field and is never closed makes the rest of the text one field), which the
// reader would hold whole: the sheet-cell refusal of cell text.
inline constexpr uint64_t DELIMITED_HEADER_BYTES = 1'048'576;
inline constexpr uint64_t DELIMITED_FIELD_BYTES = 16'777'216;
struct DelimitedLimits {
  uint64_t header_bytes = DELIMITED_HEADER_BYTES;
  uint64_t padding_cells = xlsx::MAX_SHEET_CELLS;
  uint64_t field_bytes = DELIMITED_FIELD_BYTES;
};

// Delimited text as one table "Sheet1", read in a stream: besides the caller's bytes it holds
// the table's text, its header and the field being read. No size limit of its own.
std::vector<SheetTable> tabulate_delimited_text(std::span<const uint8_t> bytes,
                                                const DelimitedLimits& limits = {});
// The same table with its text left to `streamed`, which reads the bytes once more each time
// it writes (the bytes must outlive it): besides them it holds the header and one piece of
// text at a time.
std::vector<SheetTable> tabulate_delimited_stream(std::span<const uint8_t> bytes,
                                                  const DelimitedLimits& limits = {});

// The checks a workbook passes before it is staged or previewed: the archive inspection, the
// reader's opening, at most 64 sheets, and the scan of every cell under one text budget.
void check_workbook_limits(std::span<const uint8_t> bytes);
// check_workbook_limits, answering the workbook it opened.
xlsx::Workbook open_checked_workbook(std::span<const uint8_t> bytes);

// Text of uploaded bytes: UTF-8 (its byte order mark dropped), else by a byte order mark
// UTF-16LE or UTF-16BE, else windows-1252; malformed sequences become U+FFFD.
std::string decode_text_bytes(std::span<const uint8_t> bytes);
// ',', '\t', ';' or '|': the most frequent in the first non-blank line, ties to the comma,
// then TAB, then semicolon.
char sniff_delimiter(std::string_view text);
// The text as one CSV field (RFC 4180 quoting when it holds a comma, quote, CR or LF).
std::string csv_field(std::string_view text);
void append_csv_field(std::string& out, std::string_view text);

// Whether an upload is tabular (MIME type "text/csv" or the spreadsheet type, or a name ending
// in ".xlsx", ".csv" or ".tsv", ASCII case ignored), and whether it is a workbook (the
// spreadsheet type exactly, or ".xlsx").
inline constexpr std::string_view kXlsxMimeType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
bool is_tabular_upload(std::string_view mime_type, std::string_view file_name) noexcept;
bool is_workbook_upload(std::string_view mime_type, std::string_view file_name) noexcept;

}  // namespace norva::processing
