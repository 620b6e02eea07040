#include "norva-starlark/src/search.hpp"

#include <cstring>

namespace norva::starlark {

size_t find_text(std::string_view hay, std::string_view needle) noexcept {
  if (needle.empty()) return 0;
  // the C library's memmem is a two-way search: linear in the worst case, and fast
  const void* at = memmem(hay.data(), hay.size(), needle.data(), needle.size());
  return at == nullptr ? std::string_view::npos : size_t(static_cast<const char*>(at) - hay.data());
}

namespace {

// A text read from its end: at(0) is its last byte.
struct Reversed {
  std::string_view s;
  unsigned char operator[](ptrdiff_t i) const noexcept {
    return static_cast<unsigned char>(s[s.size() - 1 - size_t(i)]);
  }
};

// The maximal suffix of x[0, m) under the byte order (or its reverse) and its period, for the
// critical factorization of the two-way search.
template <class Text>
ptrdiff_t max_suffix(const Text& x, ptrdiff_t m, bool reverse, ptrdiff_t& period) noexcept {
  ptrdiff_t ms = -1, j = 0, k = 1, p = 1;
  while (j + k < m) {
    const unsigned char a = x[j + k];
    const unsigned char b = x[ms + k];
    if (reverse ? a > b : a < b) {
      j += k;
      k = 1;
      p = j - ms;
    } else if (a == b) {
      if (k != p) {
        ++k;
      } else {
        j += p;
        k = 1;
      }
    } else {
      ms = j;
      j = ms + 1;
      k = p = 1;
    }
  }
  period = p;
  return ms;
}

// The two-way string matching of Crochemore and Perrin: the first place of x[0, m) in
// y[0, n), or -1, in O(n + m) time and constant space.
template <class Text>
ptrdiff_t two_way(const Text& x, ptrdiff_t m, const Text& y, ptrdiff_t n) noexcept {
  ptrdiff_t p1, p2;
  const ptrdiff_t s1 = max_suffix(x, m, false, p1);
  const ptrdiff_t s2 = max_suffix(x, m, true, p2);
  const ptrdiff_t ell = s1 > s2 ? s1 : s2;
  ptrdiff_t per = s1 > s2 ? p1 : p2;
  bool periodic = ell + 1 + per <= m;
  for (ptrdiff_t i = 0; periodic && i <= ell; ++i) periodic = x[i] == x[i + per];
  if (periodic) {
    ptrdiff_t memory = -1;
    for (ptrdiff_t j = 0; j <= n - m;) {
      ptrdiff_t i = (ell > memory ? ell : memory) + 1;
      while (i < m && x[i] == y[i + j]) ++i;
      if (i >= m) {
        i = ell;
        while (i > memory && x[i] == y[i + j]) --i;
        if (i <= memory) return j;
        j += per;
        memory = m - per - 1;
      } else {
        j += i - ell;
        memory = -1;
      }
    }
    return -1;
  }
  per = (ell + 1 > m - ell - 1 ? ell + 1 : m - ell - 1) + 1;
  for (ptrdiff_t j = 0; j <= n - m;) {
    ptrdiff_t i = ell + 1;
    while (i < m && x[i] == y[i + j]) ++i;
    if (i >= m) {
      i = ell;
      while (i >= 0 && x[i] == y[i + j]) --i;
      if (i < 0) return j;
      j += per;
    } else {
      j += i - ell;
    }
  }
  return -1;
}

}  // namespace

size_t rfind_text(std::string_view hay, std::string_view needle) noexcept {
  if (needle.size() > hay.size()) return std::string_view::npos;
  if (needle.empty()) return hay.size();
  if (needle.size() == 1) {
    const void* at = memrchr(hay.data(), static_cast<unsigned char>(needle[0]), hay.size());
    return at == nullptr ? std::string_view::npos
                         : size_t(static_cast<const char*>(at) - hay.data());
  }
  const ptrdiff_t at =
      two_way(Reversed{needle}, ptrdiff_t(needle.size()), Reversed{hay}, ptrdiff_t(hay.size()));
  return at < 0 ? std::string_view::npos : hay.size() - size_t(at) - needle.size();
}

}  // namespace norva::starlark
