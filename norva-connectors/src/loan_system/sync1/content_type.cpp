#include "norva-connectors/src/loan_system/sync1/content_type.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "norva-json/src/text.hpp"

namespace norva::connectors {

namespace {

bool begins_with(std::span<const uint8_t> bytes, std::initializer_list<uint8_t> prefix) noexcept {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The ASCII bytes that are no white space (tab to carriage return, and the space, are).
constexpr std::array<bool, 256> kKeptAscii = [] {
  std::array<bool, 256> kept{};
  for (int c = 0; c < 0x80; ++c) kept[c] = !((c >= 9 && c <= 13) || c == ' ');
  return kept;
}();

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

namespace {

// The text up to the first `marker` (all of it for an empty marker) without white space; none
// when a marker is asked for and missing.
std::optional<std::string> strip_until(std::string_view text, std::string_view marker) {
  std::string out;
  out.reserve(text.size());
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  // The marker's first byte stops the fast scan too (none for an empty marker: 0x80 and above
  // stop it anyway).
  const uint8_t stop = marker.empty() ? 0x80 : static_cast<uint8_t>(marker[0]);
  size_t run = 0;  // the start of the bytes kept but not yet copied
  size_t pos = 0;
  while (pos < text.size()) {
    // Runs of kept ASCII bytes, the bulk of a Base64 text, are passed over eight at a time
    // while no byte of the eight is below "!", above 0x7F or the marker's first byte.
    while (pos + 8 <= text.size()) {
      uint64_t word = 0;
      std::memcpy(&word, text.data() + pos, 8);
      const uint64_t same = word ^ (kOnes * stop);
      if ((((word - kOnes * 0x21) & ~word) | word | ((same - kOnes) & ~same)) & kHigh) break;
      pos += 8;
    }
    while (pos < text.size() && kKeptAscii[static_cast<unsigned char>(text[pos])] &&
           static_cast<uint8_t>(text[pos]) != stop) {
      ++pos;
    }
    if (pos == text.size()) break;
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    if (!marker.empty() && lead == stop && text.substr(pos).starts_with(marker)) {
      out.append(text, run, pos - run);
      return out;
    }
    if (lead < 0x80) {
      // ASCII white space: tab to carriage return, and the space.
      if ((lead >= 9 && lead <= 13) || lead == ' ') {
        out.append(text, run, pos - run);
        run = pos + 1;
      }
      ++pos;
      continue;
    }
    // A multi-byte character: decoded only when it is well-formed, else kept byte by byte.
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const std::string_view piece = text.substr(pos, length);
    const bool whole = piece.size() == length && length > 1 && json::is_valid_utf8(piece);
    size_t at = 0;
    if (whole && json::is_unicode_white_space(json::next_code_point(piece, at))) {
      out.append(text, run, pos - run);
      run = pos + length;
    }
    pos += whole ? length : 1;
  }
  if (!marker.empty()) return std::nullopt;
  out.append(text, run, text.size() - run);
  return out;
}

}  // namespace

std::string strip_whitespace(std::string_view text) { return *strip_until(text, {}); }

std::optional<std::string> strip_whitespace_until(std::string_view text, std::string_view marker) {
  return strip_until(text, marker);
}

}  // namespace norva::connectors
