/*
 * Reads UTF-8 text one code point at a time and classifies, lower-cases and trims it. decode_at
 * walks forward; previous_start walks back and checks its guess with decode_at, so trim sees the
 * same characters from either end. The character tests answer ASCII by plain comparison and turn
 * to ICU from 0x80 up.
 */
#include "norva-recipe/src/values/text_chars.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "norva-platform/src/unicode_text.hpp"

namespace norva::recipe::text_chars {

Decoded decode_at(std::string_view text, size_t at) noexcept {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(at);
  if (b0 < 0x80) return {b0, 1};
  size_t len = 0;
  char32_t c = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    c = b0 & 0x07;
  } else {
    return {0xFFFD, 1};
  }
  // A sequence cut off by the end of the text reads as one replacement character per byte, so a
  // caller adding len never steps past the end.
  if (at + len > text.size()) return {0xFFFD, 1};
  for (size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(at + i);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, len};
}

size_t previous_start(std::string_view text, size_t at) noexcept {
  size_t i = at - 1;
  // Step back over at most three continuation bytes.
  for (int n = 0; n < 3 && i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; ++n) --i;
  // The character found must end exactly at `at`; otherwise the last byte stands alone. For "a"
  // followed by a stray 0xA9, at = 2 steps back to 0, decodes a length of 1 instead of 2, and
  // gives 1.
  if (decode_at(text, i).len != at - i) return at - 1;
  return i;
}

bool is_letter(char32_t c) noexcept {
  if (c < 0x80) return is_ascii_alpha(static_cast<char>(c));
  return u_isalpha(static_cast<UChar32>(c)) != 0;
}

bool is_digit(char32_t c) noexcept {
  if (c < 0x80) return is_ascii_digit(static_cast<char>(c));
  return u_isdigit(static_cast<UChar32>(c)) != 0;
}

bool is_alnum(char32_t c) noexcept { return is_letter(c) || is_digit(c); }

bool is_white(char32_t c) noexcept {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

std::string lower(std::string_view text) {
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
  }
  return platform::unicode_lower(text);
}

std::string_view trim(std::string_view text) noexcept {
  size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_at(text, begin);
    if (!is_white(d.c)) break;
    begin += d.len;
  }
  size_t end = text.size();
  while (end > begin) {
    const size_t start = previous_start(text, end);
    if (!is_white(decode_at(text, start).c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace norva::recipe::text_chars
