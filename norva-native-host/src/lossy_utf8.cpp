/*
 * Copies the input from left to right, measuring at each lead byte how much of a sequence is
 * valid, then appends either the whole sequence or one replacement and moves past the measured
 * bytes. Input that is already valid is returned unchanged.
 */
#include "norva-native-host/src/lossy_utf8.hpp"

#include <cstdint>

#include "norva-json/src/text.hpp"

namespace norva::native_host {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

bool continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::string lossy_utf8(std::string bytes) {
  if (json::is_valid_utf8(bytes)) return bytes;
  std::string out;
  out.reserve(bytes.size() + 16);
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const auto lead = static_cast<uint8_t>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte.
    size_t len = 0;
    // The narrowed ranges shut out overlong forms (after E0 and F0), surrogates (after ED) and
    // values above U+10FFFF (after F4). Other leads, such as C0 or a stray 80, keep len 0.
    uint8_t lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      len = 3;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      len = 4;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    size_t good = 1;  // bytes of the sequence that are valid so far
    if (len != 0 && i + 1 < n) {
      const auto second = static_cast<uint8_t>(bytes[i + 1]);
      if (second >= lo && second <= hi) {
        good = 2;
        while (good < len && i + good < n && continuation(static_cast<uint8_t>(bytes[i + good]))) ++good;
      }
    }
    if (len != 0 && good == len) {
      out.append(bytes, i, len);
    } else {
      out.append(kReplacement);
    }
    // `good` is at least 1, so the loop always advances. E2 82 41 gives good = 2, one replacement,
    // and then 41 is read afresh as "A".
    i += good;
  }
  return out;
}

}  // namespace norva::native_host
