#include "norva-sdk/src/host_config_text.hpp"

#include <cstdint>

#include "norva-json/src/text.hpp"

namespace norva::sdk {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Bounds of the second byte of a sequence led by `lead`, and the sequence's length; length 0
// for a byte that cannot lead one.
struct LeadInfo {
  int length;
  uint8_t low;
  uint8_t high;
};

LeadInfo lead_info(uint8_t lead) noexcept {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

bool is_white_space(uint32_t cp) noexcept {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The code point of the well-formed sequence of `length` bytes at `p`.
uint32_t decode(const unsigned char* p, size_t length) noexcept {
  if (length == 1) return p[0];
  uint32_t cp = p[0] & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) cp = (cp << 6) | (p[i] & 0x3F);
  return cp;
}

size_t sequence_length(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  if (json::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<uint8_t>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    const LeadInfo info = lead_info(lead);
    if (info.length == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    size_t good = 1;  // bytes of the sequence that fit so far
    for (; good < static_cast<size_t>(info.length) && i + good < bytes.size(); ++good) {
      const auto b = static_cast<uint8_t>(bytes[i + good]);
      const uint8_t low = good == 1 ? info.low : 0x80;
      const uint8_t high = good == 1 ? info.high : 0xBF;
      if (b < low || b > high) break;
    }
    if (good == static_cast<size_t>(info.length)) {
      out.append(bytes.substr(i, good));
    } else {
      out.append(kReplacement);
    }
    i += good;
  }
  return out;
}

std::string_view trim_unicode(std::string_view text) noexcept {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end) {
    const size_t n = sequence_length(data[begin]);
    if (begin + n > end || !is_white_space(decode(data + begin, n))) break;
    begin += n;
  }
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (data[start] & 0xC0) == 0x80) --start;
    if (!is_white_space(decode(data + start, end - start))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace norva::sdk
