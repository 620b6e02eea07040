#include "norva-sdk/src/host_config_text.hpp"

#include <cstdint>


namespace norva::sdk {

namespace {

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
