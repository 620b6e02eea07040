// Writing a string as a JSON string, by the reply rules (see append_json_string in text.hpp),
// into any output that offers `ensure(n)` (room for n more bytes) and `put` of a byte or of a
// run of bytes. Plain bytes are copied in runs found sixteen or eight bytes at a time.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "norva-json/src/scan.hpp"

namespace norva::json::detail {

// How each byte is written inside a JSON string: 0 copied, 'u' as \u00xx, otherwise a
// backslash and this letter.
inline constexpr auto kJsonEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

template <class Out>
void write_json_string(Out& out, std::string_view s) {
  const char* data = s.data();
  const size_t n = s.size();
  out.ensure(n + 2);
  out.put('"');
  size_t run = 0;
  for (;;) {
    // Plain bytes are copied in runs; each byte that needs an escape ends one.
    const size_t i = scan::find_string_stop<false>(data, run, n);
    out.put(data + run, i - run);
    if (i == n) break;
    const unsigned char c = static_cast<unsigned char>(data[i]);
    run = i + 1;
    // The escape, the bytes left and the closing quote.
    out.ensure(6 + (n - run) + 1);
    const char esc = kJsonEscape[c];
    out.put('\\');
    if (esc != 'u') {
      out.put(esc);
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    const char unicode[5] = {'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    out.put(unicode, 5);
  }
  out.put('"');
}

}  // namespace norva::json::detail
