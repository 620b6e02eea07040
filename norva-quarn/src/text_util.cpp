#include "norva-quarn/src/text_util.hpp"

#include <vector>

#include "norva-json/src/text.hpp"

namespace norva::quarn {

std::string utf8_from_utf16(std::span<const uint16_t> units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      json::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      json::append_utf8(out, 0xFFFD);
    } else {
      json::append_utf8(out, u);
    }
  }
  return out;
}

std::string utf8_from_utf16_bytes(std::string_view bytes, bool big_endian) {
  std::vector<uint16_t> units(bytes.size() / 2);
  for (size_t i = 0; i < units.size(); ++i) {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    units[i] = big_endian ? static_cast<uint16_t>((a << 8) | b) : static_cast<uint16_t>((b << 8) | a);
  }
  return utf8_from_utf16(units);
}

bool is_unicode_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

char32_t next_code_point(std::string_view s, size_t& pos) noexcept {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  auto cont = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + k]) & 0x3F); };
  char32_t c;
  size_t len;
  if (b0 < 0x80) {
    c = b0;
    len = 1;
  } else if (b0 < 0xE0) {
    c = ((b0 & 0x1F) << 6) | cont(1);
    len = 2;
  } else if (b0 < 0xF0) {
    c = ((b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2);
    len = 3;
  } else {
    c = ((b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    len = 4;
  }
  if (len > s.size() - pos) {  // a cut sequence: not produced by this code's own decoders
    pos = s.size();
    return 0xFFFD;
  }
  pos += len;
  return c;
}

}  // namespace norva::quarn
