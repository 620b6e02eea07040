#include "norva-processing/src/csv_reader.hpp"

namespace norva::processing {

bool CsvReader::begin_record(Record& record) noexcept {
  const size_t n = text_.size();
  for (;;) {
    size_t p = pos_;
    while (p < n && text_[p] == '\r') ++p;
    if (p >= n) reached_end_ = true;
    if (p < n && text_[p] == '\n') {  // a line of CRs alone, ended by LF: blank
      ++record.blank_lines_before;
      pos_ = p + 1;
      continue;
    }
    pos_ = p;  // lines ended by CR alone are skipped
    return pos_ < n;
  }
}

void CsvReader::end_field(bool& more) noexcept {
  const size_t n = text_.size();
  if (pos_ >= n) {
    more = false;
    reached_end_ = true;
    return;
  }
  const char c = text_[pos_];
  if (c == delimiter_) {
    ++pos_;
    more = true;
    return;
  }
  // CR, LF or CRLF
  if (c == '\r' && pos_ + 1 >= n) reached_end_ = true;
  pos_ += (c == '\r' && pos_ + 1 < n && text_[pos_ + 1] == '\n') ? 2 : 1;
  more = false;
}

std::string_view CsvReader::read_unquoted(size_t start, bool& more) noexcept {
  const char* data = text_.data();
  const size_t n = text_.size();
  size_t e = start;
  const char d = delimiter_;
  while (e < n) {
    const char c = data[e];
    if (c == d || c == '\n' || c == '\r') break;
    ++e;
  }
  if (e >= n) reached_end_ = true;
  pos_ = e;
  std::string_view field = text_.substr(start, e - start);
  end_field(more);
  return field;
}

std::string_view CsvReader::read_field(bool& more) {
  const size_t start = pos_;
  const size_t n = text_.size();
  if (start >= n || text_[start] != '"') return read_unquoted(start, more);

  // A quoted field: doubled quotes are one quote, the first single quote closes it.
  size_t segment = start + 1;
  size_t p = segment;
  bool copied = false;
  for (;;) {
    const size_t q = text_.find('"', p);
    if (q == std::string_view::npos) {
      // Never closed: the quote is an ordinary character of an unquoted field.
      reached_end_ = true;
      return read_unquoted(start, more);
    }
    if (q + 1 >= n) reached_end_ = true;
    if (q + 1 < n && text_[q + 1] == '"') {
      if (!copied) scratch_.clear();
      copied = true;
      scratch_.append(text_.substr(segment, q + 1 - segment));
      p = segment = q + 2;
      continue;
    }
    pos_ = q + 1;
    std::string_view inner = text_.substr(segment, q - segment);
    // Text between the closing quote and the end of the field is kept after the quoted part.
    size_t e = pos_;
    while (e < n && text_[e] != delimiter_ && text_[e] != '\n' && text_[e] != '\r') ++e;
    if (e >= n) reached_end_ = true;
    if (e > pos_ || copied) {
      if (!copied) scratch_.clear();
      scratch_.append(inner);
      scratch_.append(text_.substr(pos_, e - pos_));
      pos_ = e;
      end_field(more);
      return scratch_;
    }
    end_field(more);
    return inner;
  }
}

}  // namespace norva::processing
