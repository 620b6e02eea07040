#include "norva-connectors/src/loan_system/sync1/content_type.hpp"

#include <algorithm>

#include "norva-json/src/text.hpp"

namespace norva::connectors {

namespace {

bool begins_with(std::span<const uint8_t> bytes, std::initializer_list<uint8_t> prefix) noexcept {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

std::string_view sync1_content_type(std::span<const uint8_t> bytes) noexcept {
  if (begins_with(bytes, {'%', 'P', 'D', 'F', '-'})) return "application/pdf";
  if (begins_with(bytes, {0x89, 0x50, 0x4E, 0x47})) return "image/png";
  if (begins_with(bytes, {0xFF, 0xD8, 0xFF})) return "image/jpeg";
  if (begins_with(bytes, {0x49, 0x49, 0x2A, 0x00}) ||
      begins_with(bytes, {0x4D, 0x4D, 0x00, 0x2A})) {
    return "image/tiff";
  }
  if (std::find(bytes.begin(), bytes.end(), uint8_t{0}) != bytes.end()) {
    return "application/octet-stream";
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return json::is_valid_utf8(text) ? "text/plain" : "application/octet-stream";
}

std::string strip_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
      if (!json::is_unicode_white_space(lead)) out += text[pos];
      ++pos;
      continue;
    }
    // A multi-byte character: decoded only when it is well-formed, else kept byte by byte.
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const std::string_view piece = text.substr(pos, length);
    if (piece.size() == length && length > 1 && json::is_valid_utf8(piece)) {
      size_t at = 0;
      if (!json::is_unicode_white_space(json::next_code_point(piece, at))) out += piece;
      pos += length;
    } else {
      out += text[pos++];
    }
  }
  return out;
}

}  // namespace norva::connectors
