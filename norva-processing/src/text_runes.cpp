/*
 * Turns UTF-8 into code points and back, and builds trimming and collapsing of white space on that
 * pair. The white-space functions decode the whole text, test one code point at a time and encode
 * what remains. A malformed byte comes back as the three bytes of U+FFFD, so a result can be
 * longer than its input.
 */
#include "norva-processing/src/text_runes.hpp"

namespace norva::processing {

std::u32string decode_runes(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The high bits of the first byte give the length: 0xC3 >> 5 is 0x6, so two bytes. A stray
    // continuation byte gets 0.
    size_t len = b < 0x80           ? 1
                 : (b >> 5) == 0x6  ? 2
                 : (b >> 4) == 0xE  ? 3
                 : (b >> 3) == 0x1E ? 4
                                    : 0;
    if (len == 0 || i + len > text.size()) {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      const auto cont = static_cast<unsigned char>(text[i + k]);
      if ((cont & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      // Each continuation byte adds six bits: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
      c = (c << 6) | (cont & 0x3F);
    }
    if (!ok) {
      out.push_back(U'\uFFFD');
      // Skips one byte only, so the byte that broke the sequence is decoded in its own right: E2
      // 41 gives U+FFFD, then "A".
      ++i;
      continue;
    }
    out.push_back(c);
    i += len;
  }
  return out;
}

std::string encode_runes(std::u32string_view runes) {
  std::string out;
  out.reserve(runes.size());
  for (char32_t c : runes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u32string first_runes(std::u32string runes, size_t limit) {
  // Without the test, resize would pad a shorter text with zero code points.
  if (runes.size() > limit) runes.resize(limit);
  return runes;
}

bool is_white_space_rune(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_white_space(std::string_view text) {
  const std::u32string runes = decode_runes(text);
  size_t begin = 0;
  size_t end = runes.size();
  while (begin < end && is_white_space_rune(runes[begin])) ++begin;
  while (end > begin && is_white_space_rune(runes[end - 1])) --end;
  return encode_runes(std::u32string_view(runes).substr(begin, end - begin));
}

std::string collapse_white_space(std::string_view text) {
  std::u32string out;
  bool pending_blank = false;
  for (char32_t c : decode_runes(text)) {
    if (is_white_space_rune(c)) {
      // Stays false while nothing is written, which drops leading white space; a trailing run is
      // dropped because the blank is written only before a later code point.
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out.push_back(U' ');
    pending_blank = false;
    out.push_back(c);
  }
  return encode_runes(out);
}

}  // namespace norva::processing
