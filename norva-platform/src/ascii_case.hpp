// Comparing texts whose letter case does not count, for the ASCII letters only (names of codes,
// options and keywords that outside systems write in either case).
//
// Threads: any. Errors: none.
#pragma once

#include <cstddef>
#include <string_view>

namespace norva::platform {

// True when the two texts are equal once ASCII capitals are read as small letters; every other
// byte must match exactly.
inline bool ascii_iequal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace norva::platform
