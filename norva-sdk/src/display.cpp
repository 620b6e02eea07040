#include "norva-sdk/src/display.hpp"

#include <cstdint>

namespace norva::sdk {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed sequence a lead byte starts, and the range its second byte must
// lie in (which excludes overlong forms, surrogates and code points above U+10FFFF); 0 for a
// byte that cannot start a sequence.
struct Lead {
  int length;
  uint8_t second_min;
  uint8_t second_max;
};

Lead lead_of(uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<uint8_t>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    Lead lead = lead_of(b);
    // Count how many bytes of the sequence are well formed: the lead, then the second byte in
    // its own range, then continuation bytes.
    size_t good = 1;
    if (lead.length > 0) {
      for (int k = 1; k < lead.length && i + k < bytes.size(); ++k) {
        auto c = static_cast<uint8_t>(bytes[i + k]);
        bool ok = k == 1 ? (c >= lead.second_min && c <= lead.second_max) : (c >= 0x80 && c <= 0xBF);
        if (!ok) break;
        ++good;
      }
    }
    if (lead.length > 0 && good == static_cast<size_t>(lead.length)) {
      out.append(bytes.substr(i, good));
    } else {
      out += kReplacement;
    }
    i += good;
  }
  return out;
}

std::string display_path(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace norva::sdk
