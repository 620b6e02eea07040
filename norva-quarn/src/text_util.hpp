// Small text helpers of the engine: UTF-16 decoding and the whitespace sets the Parts use.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace norva::quarn {

// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD.
std::string utf8_from_utf16(std::span<const uint16_t> units);
// UTF-16 bytes (big- or little-endian) to UTF-8; an odd last byte is dropped.
std::string utf8_from_utf16_bytes(std::string_view bytes, bool big_endian);

// PDF whitespace: tab, line feed, form feed, carriage return and space.
inline bool is_pdf_space(unsigned char c) noexcept {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The Unicode White_Space property.
bool is_unicode_space(char32_t c) noexcept;

// Decodes the UTF-8 code point at `pos` of well-formed UTF-8 `s` and advances `pos`.
char32_t next_code_point(std::string_view s, size_t& pos) noexcept;

}  // namespace norva::quarn
