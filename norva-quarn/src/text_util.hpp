// Small text helpers of the engine: UTF-16 decoding and PDF whitespace. (Unicode white space and
// code points: norva-json/src/text.hpp.)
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

}  // namespace norva::quarn
