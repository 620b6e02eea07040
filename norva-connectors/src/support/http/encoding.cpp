/*
 * Builds the encoded text byte by byte from explicit ASCII ranges, so the result does not depend
 * on the locale.
 */
#include "norva-connectors/src/support/http/encoding.hpp"

namespace norva::connectors {

std::string encode_path_segment(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that the shift below gives an index of 0 to 15: byte 0xC3 becomes "%C3", where
    // a negative char would index before the table.
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                      byte == '~';
    if (kept) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace norva::connectors
