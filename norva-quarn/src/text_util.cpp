/*
 * Decodes UTF-16 into UTF-8: the byte version assembles code units in the byte order asked for and
 * passes them to the unit version, which joins surrogate pairs and replaces strays.
 */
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
      // A pair fills two units, hence the extra step of `i`: D83D DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600.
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
    units[i] =
        big_endian ? static_cast<uint16_t>((a << 8) | b) : static_cast<uint16_t>((b << 8) | a);
  }
  return utf8_from_utf16(units);
}

}  // namespace norva::quarn
