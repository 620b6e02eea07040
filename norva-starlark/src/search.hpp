// Searching a text for a text in linear time, whatever the two hold (a naive search takes time
// proportional to the product of their sizes on texts like "aaa…a" and "aaa…ab").
#pragma once

#include <cstddef>
#include <string_view>

namespace norva::starlark {

// The first place of `needle` in `hay` (0 for an empty needle), or npos.
size_t find_text(std::string_view hay, std::string_view needle) noexcept;
// The last place of `needle` in `hay` (hay.size() for an empty needle), or npos; no memory taken.
size_t rfind_text(std::string_view hay, std::string_view needle) noexcept;
// The bytes' worth of work (for the step budget) of one search: the reverse search of a needle
// longer than a byte reads byte by byte, about four times the cost of the forward one.
inline size_t search_work(size_t hay, size_t needle, bool reverse) noexcept {
  return (reverse && needle > 1 ? 4 : 1) * (hay + needle);
}

}  // namespace norva::starlark
