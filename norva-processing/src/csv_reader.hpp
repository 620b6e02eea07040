// Our CSV reader: delimited text already decoded to UTF-8, read record by record in one pass.
// It never fails and never stops early: every byte of the text ends up in some field, and every
// line that holds a record gives one.
//
// Rules:
// - Records end at CR, LF or CRLF. The delimiter is one ASCII byte chosen by the caller; the
//   double quote is the quote character. No record is a header.
// - An empty field is an empty text; other fields are kept exactly as written (no trimming).
// - A field that begins with a quote is quoted: inside it delimiters and line ends are text and
//   a doubled quote stands for one quote; the first single quote closes it.
// - Malformed quoting has one rule: quotes are text wherever they do not open or close a quoted
//   field. So a quote inside an unquoted field is kept as written ("ab"c" stays as it is), text
//   between a closing quote and the next delimiter or line end is kept after the quoted part
//   ("ab"c reads abc), and a quote that opens a field but is never closed before the end of the
//   text is an ordinary character: the field is read again from that quote as an unquoted field,
//   so the lines after it stay records of their own.
// - Blank lines: before each record, the lines made only of CR and LF characters that lie
//   between the end of the previous record (its CRLF taken whole) and this one are counted (the
//   text is split into lines at LF) and reported with the record, so callers can keep them as empty
//   rows. Lines ended by CR alone are skipped without being counted. Blank lines after the last
//   record are not reported.
//
// The reader borrows the text, which must outlive it. One thread at a time. Reading is linear in
// the text: a quote that is never closed is met at most once, since every quote after it then
// closes the field that it opens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norva::processing {

class CsvReader {
 public:
  CsvReader(std::string_view text, char delimiter) noexcept : text_(text), delimiter_(delimiter) {}

  // Starts again at the beginning of `text` (a reader of text that arrives in pieces reads each
  // record from a window of it).
  void reset(std::string_view text) noexcept {
    text_ = text;
    pos_ = 0;
    reached_end_ = false;
  }
  // Where the reader stands in its text.
  size_t position() const noexcept { return pos_; }
  // Whether anything read since the last reset looked at the end of the text: a record read
  // then may read otherwise once more text follows.
  bool reached_end() const noexcept { return reached_end_; }

  // What next_record reports of the record it read.
  struct Record {
    uint64_t blank_lines_before = 0;  // counted blank lines between the last record and this
    uint64_t fields = 0;              // the record's field count
  };

  // Skips the blank lines before the next record and answers how many were counted (those
  // next_record would report with it, which then reports none); none at the end of the text,
  // whose blank lines are not reported.
  std::optional<uint64_t> skip_blank_lines() noexcept {
    Record record;
    if (!begin_record(record)) return std::nullopt;
    return record.blank_lines_before;
  }

  // Reads the next record, handing each field to `on_field(std::string_view)` in order (the
  // view lives until the next call). False at the end of the text, with nothing handed over.
  template <class OnField>
  bool next_record(Record& record, OnField&& on_field) {
    record = {};
    if (!begin_record(record)) return false;
    bool more = true;
    while (more) {
      std::string_view field = read_field(more);
      ++record.fields;
      on_field(field);
    }
    return true;
  }

 private:
  // Counts and skips the blank lines before a record; false at the end of the text.
  bool begin_record(Record& record) noexcept;
  // One field from pos_; `more` is false when the field ended its record.
  std::string_view read_field(bool& more);
  std::string_view read_unquoted(size_t start, bool& more) noexcept;
  // The field ends at pos_: a delimiter (consumed, more) or a line end / the end (consumed).
  void end_field(bool& more) noexcept;

  std::string_view text_;
  char delimiter_;
  size_t pos_ = 0;
  bool reached_end_ = false;
  std::string scratch_;  // a quoted field with doubled quotes or trailing text
};

}  // namespace norva::processing
