/*
 * Checks, repairs, cuts, trims and encodes UTF-8 text held in strings and views, working only on
 * its arguments. Untrusted bytes go through sequence_at, which measures one sequence at a time:
 * utf8_lossy turns its answer into replacement characters, and first_utf8_fault into an offset and
 * length that utf8_error_text words and check_utf8 throws. The decoding helpers sequence_length
 * and decode check nothing themselves, so next_code_point and the Unicode trimming rely on text
 * already known to be well formed. Views handed back point into the caller's text and last only as
 * long as it does.
 */
#include "norva-json/src/text.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "norva-error/src/debug_form.hpp"
#include "norva-json/src/escape.hpp"
#include "norva-json/src/scan.hpp"

namespace norva::json {

// Each round takes one byte and then its continuation bytes (10xxxxxx), so the cut never falls
// inside a character. Text shorter than `count` characters comes back whole.
std::string_view first_chars(std::string_view text, size_t count) noexcept {
  size_t at = 0;
  for (size_t n = 0; n < count && at < text.size(); ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

std::string quoted_name(std::string_view name) {
  const std::string_view head = first_chars(name, kQuotedNameChars);
  // Equal sizes mean nothing was cut, so a name of exactly kQuotedNameChars characters gets no
  // ellipsis.
  if (head.size() == name.size()) return std::string(name);
  return std::string(head) + "\u2026";
}

size_t char_count(std::string_view text) noexcept {
  size_t n = 0;
  // Counts the bytes that are not continuation bytes, one per character: C3 A9 adds 1, not 2.
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

bool is_valid_utf8(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  for (;;) {
    // Runs of ASCII, then one sequence beyond it.
    i = scan::skip_ascii(text.data(), i, n);
    if (i == n) return true;
    const size_t len = scan::utf8_sequence(s + i, n - i);
    if (len == 0) return false;
    i += len;
  }
}

namespace {

// The sequence that starts at `i` (not ASCII): its length by the lead byte (0 for a byte that
// starts none) and how many of its bytes are valid, counting the lead (the second byte's range
// rules out overlong forms, surrogates and code points above U+10FFFF).
struct Sequence {
  size_t len = 0;
  // Starts at 1 so that a caller stepping by `good` moves on even past a byte that starts no
  // sequence.
  size_t good = 1;
};

Sequence sequence_at(std::string_view bytes, size_t i) noexcept {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  const size_t n = bytes.size();
  Sequence seq;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only begin overlong forms and F5 upwards would pass U+10FFFF, so they fall
  // through with len 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    seq.len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    seq.len = 3;
    // E0 followed by 80 to 9F would encode a value below 0x800, which fits in two bytes; ED
    // followed by A0 or more would be a surrogate.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    seq.len = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  }
  if (seq.len != 0 && i + 1 < n) {
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    if (second >= lo && second <= hi) {
      seq.good = 2;
      // Only the second byte has a special range; later ones need just the continuation bits. E2
      // 82 41 gives len 3 and good 2.
      while (seq.good < seq.len && i + seq.good < n &&
             (static_cast<unsigned char>(bytes[i + seq.good]) & 0xC0) == 0x80) {
        ++seq.good;
      }
    }
  }
  return seq;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  std::string out;
  // A replacement takes three bytes and may stand for a single one, so the result can outgrow the
  // input; the reserve is a starting size, not a limit.
  out.reserve(bytes.size() + 16);
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    const Sequence seq = sequence_at(bytes, i);
    if (seq.len != 0 && seq.good == seq.len) {
      out.append(bytes.substr(i, seq.len));
    } else {
      out.append(kReplacement);
    }
    // For a whole sequence `good` equals `len`. Otherwise only the valid prefix is skipped, so in
    // E2 82 41 one U+FFFD replaces two bytes and the 41 is kept as "A".
    i += seq.good;
  }
  return out;
}

std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes) noexcept {
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Sequence seq = sequence_at(bytes, i);
    if (seq.len != 0 && seq.good == seq.len) {
      i += seq.len;
      continue;
    }
    // E2 82 at the very end is truncated (length 0), as more bytes could complete it. A final FF
    // has len 0, so it is invalid with length 1.
    const bool truncated = seq.len != 0 && i + seq.good == n;
    return Utf8Fault{i, truncated ? 0 : seq.good};
  }
  return std::nullopt;
}

void append_json_string(std::string& out, std::string_view s) {
  // The string grows as it is written.
  struct Appender {
    std::string& out;
    void ensure(size_t) noexcept {}
    void put(char c) { out.push_back(c); }
    void put(const char* p, size_t n) { out.append(p, n); }
  } appender{out};
  detail::write_json_string(appender, s);
}

std::string debug_quoted(std::string_view s) { return debug::quoted(s); }

std::optional<std::string> utf8_error_text(std::string_view bytes) {
  const auto fault = first_utf8_fault(bytes);
  if (!fault) return std::nullopt;
  if (fault->length == 0) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(fault->offset);
  }
  return "invalid utf-8 sequence of " + std::to_string(fault->length) + " bytes from index " +
         std::to_string(fault->offset);
}

void check_utf8(std::string_view bytes) {
  if (auto text = utf8_error_text(bytes)) throw Utf8Error(*text);
}

namespace {

// The code point of the well-formed sequence of `length` bytes at `p`.
uint32_t decode(const unsigned char* p, size_t length) noexcept {
  if (length == 1) return p[0];
  // The mask drops the length marker from the lead byte. For E2 82 AC it is 0x0F, leaving 2;
  // adding six bits from each later byte gives 0x82, then 0x20AC.
  uint32_t cp = p[0] & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) cp = (cp << 6) | (p[i] & 0x3F);
  return cp;
}

// Tells lengths apart by the lead byte alone; a continuation byte would be taken for a two-byte
// lead.
size_t sequence_length(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

// The lead byte carries the top bits and each later byte six more: 0x20AC becomes E2 82 AC.
// Surrogates are not refused here.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

uint32_t next_code_point(std::string_view text, size_t& pos) noexcept {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  // Reads the byte at `pos` before any bounds check, so `pos` must be less than the text's size.
  const size_t n = sequence_length(data[pos]);
  if (n > text.size() - pos) {
    pos = text.size();
    return 0xFFFD;
  }
  const uint32_t cp = decode(data + pos, n);
  pos += n;
  return cp;
}

std::string_view trim_ascii_space(std::string_view text) noexcept {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(kSpace);
  // Text of white space only has to leave here: substr would throw for a start of npos.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    // May equal text.size() after a final '\n'; substr accepts that position and yields the empty
    // last line.
    start = end + 1;
  }
}

std::string_view trim_unicode_ends(std::string_view text) noexcept {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end) {
    const size_t n = sequence_length(data[begin]);
    if (begin + n > end || !is_unicode_white_space(decode(data + begin, n))) break;
    begin += n;
  }
  // If the text was all white space, begin has already met end and this loop does not run.
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (data[start] & 0xC0) == 0x80) --start;
    // `start` has been stepped back to the lead byte, so end - start is the character's length: 3
    // for a final E3 80 80 (U+3000).
    if (!is_unicode_white_space(decode(data + start, end - start))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace norva::json
