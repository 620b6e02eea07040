// Byte-scanning steps shared by the reader and the writer: runs of whitespace, the plain bytes
// of a string body and UTF-8 sequences. On x86-64 the runs are scanned sixteen bytes at a time
// with SSE2 (always present there); elsewhere eight at a time in a 64-bit word. Nothing here
// reads past the end it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norva::json::scan {

// A word loaded from memory, as little-endian.
inline uint32_t le32(uint32_t w) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap32(w);
#else
  return w;
#endif
}

constexpr bool is_ws(unsigned char c) noexcept {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// The first offset at or after `pos` whose byte is not JSON whitespace, or `n`.
inline size_t skip_ws(const char* s, size_t pos, size_t n) noexcept {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i cr = _mm_set1_epi8('\r');
  auto ws_mask = [&](const char* at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, space), _mm_cmpeq_epi8(x, lf)),
                                    _mm_or_si128(_mm_cmpeq_epi8(x, tab), _mm_cmpeq_epi8(x, cr)));
    return static_cast<uint32_t>(_mm_movemask_epi8(ws));
  };
  // Thirty-two bytes a step: the indentation of a pretty-printed document ends within one.
  while (pos + 32 <= n) {
    const uint32_t other = ~(ws_mask(s + pos) | (ws_mask(s + pos + 16) << 16));
    if (other != 0) return pos + static_cast<size_t>(__builtin_ctz(other));
    pos += 32;
  }
  while (pos + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + pos));
    const __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, space), _mm_cmpeq_epi8(x, lf)),
                                    _mm_or_si128(_mm_cmpeq_epi8(x, tab), _mm_cmpeq_epi8(x, cr)));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(ws)) & 0xFFFFu;
    if (other != 0) return pos + static_cast<size_t>(__builtin_ctz(other));
    pos += 16;
  }
#endif
  while (pos < n && is_ws(static_cast<unsigned char>(s[pos]))) ++pos;
  return pos;
}

// True for the bytes that end a run of plain string bytes: the quote, the backslash and the
// control bytes below 0x20 (and, when `high` is set, every byte from 0x80).
template <bool High>
constexpr bool is_string_stop(unsigned char c) noexcept {
  return c == '"' || c == '\\' || c < 0x20 || (High && c >= 0x80);
}

// The first offset at or after `pos` whose byte ends a run of plain string bytes (see
// is_string_stop), or `n`.
template <bool High>
inline size_t find_string_stop(const char* s, size_t pos, size_t n) noexcept {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  while (pos + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + pos));
    // max(x, 0x1F) == 0x1F exactly for the bytes up to 0x1F (unsigned).
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(x, below_space), below_space));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if constexpr (High) mask |= static_cast<unsigned>(_mm_movemask_epi8(x));
    if (mask != 0) return pos + static_cast<size_t>(__builtin_ctz(mask));
    pos += 16;
  }
#else
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  // Nonzero when some byte of the word is zero; exact for the lowest such byte, which is all the
  // loop needs (a word with any flagged byte goes to the byte loop below).
  auto zero_byte = [](uint64_t w) { return (w - kOnes) & ~w & kHighs; };
  while (pos + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, s + pos, 8);
    uint64_t stop = zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\\')) |
                    ((w - kOnes * 0x20) & ~w & kHighs);
    if constexpr (High) stop |= w & kHighs;
    if (stop != 0) break;
    pos += 8;
  }
#endif
  while (pos < n && !is_string_stop<High>(static_cast<unsigned char>(s[pos]))) ++pos;
  return pos;
}

// The first offset at or after `pos` whose byte is 0x80 or above, or `n`.
inline size_t skip_ascii(const char* s, size_t pos, size_t n) noexcept {
#if defined(__SSE2__)
  while (pos + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + pos));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(x));
    if (mask != 0) return pos + static_cast<size_t>(__builtin_ctz(mask));
    pos += 16;
  }
#else
  while (pos + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, s + pos, 8);
    if (w & 0x8080808080808080ull) break;
    pos += 8;
  }
#endif
  while (pos < n && static_cast<unsigned char>(s[pos]) < 0x80) ++pos;
  return pos;
}

constexpr bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

// The first offset at or after `pos` whose byte is not an ASCII digit, or `n`.
inline size_t skip_digits(const char* s, size_t pos, size_t n) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  while (pos + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, s + pos, 8);
    // A byte is a digit when its high nibble is 3 and adding 6 does not carry into it.
    const uint64_t not_digit =
        ((w & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull) |
        (((w + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull);
    if (not_digit != 0) {
      // The lowest flagged byte is the first that is no digit (x86-64 and ARM64 are little-endian).
      return pos + static_cast<size_t>(__builtin_ctzll(not_digit)) / 8;
    }
    pos += 8;
  }
#endif
  while (pos < n && is_digit(static_cast<unsigned char>(s[pos]))) ++pos;
  return pos;
}

namespace detail {

// For each byte that leads a UTF-8 sequence: the number of bytes that follow it (bits 0–1) and
// which range its second byte must lie in (bits 2–4, an index into kSecondRanges); 0 for a
// byte that leads none.
struct Utf8Leads {
  unsigned char v[256] = {};
  constexpr Utf8Leads() {
    for (int c = 0xC2; c <= 0xDF; ++c) v[c] = 1;
    v[0xE0] = 2 | (1 << 2);
    for (int c = 0xE1; c <= 0xEC; ++c) v[c] = 2;
    v[0xED] = 2 | (2 << 2);  // no UTF-16 surrogates
    v[0xEE] = v[0xEF] = 2;
    v[0xF0] = 3 | (3 << 2);
    for (int c = 0xF1; c <= 0xF3; ++c) v[c] = 3;
    v[0xF4] = 3 | (4 << 2);  // nothing above U+10FFFF
  }
};
inline constexpr Utf8Leads kUtf8Leads{};
inline constexpr unsigned char kSecondLo[5] = {0x80, 0xA0, 0x80, 0x90, 0x80};
inline constexpr unsigned char kSecondHi[5] = {0xBF, 0xBF, 0x9F, 0xBF, 0x8F};

}  // namespace detail

// The length of the well-formed UTF-8 sequence that starts with the byte at `s` (0x80 or
// above), `avail` bytes being readable from `s`; 0 when it is ill-formed: a byte that leads no
// sequence, an overlong form, a UTF-16 surrogate, a code point above U+10FFFF or a cut sequence.
inline size_t utf8_sequence(const unsigned char* s, size_t avail) noexcept {
  // Two- and three-byte sequences of the common ranges are checked as one word.
  if (avail >= 4) {
    uint32_t w;
    std::memcpy(&w, s, 4);
    const unsigned c = s[0];
    if ((c & 0xF0) == 0xE0 && c != 0xE0 && c != 0xED && (le32(w) & 0x00C0C000u) == 0x00808000u)
      return 3;
    if (c >= 0xC2 && c <= 0xDF && (s[1] & 0xC0) == 0x80) return 2;
  }
  const unsigned char lead = detail::kUtf8Leads.v[s[0]];
  const size_t extra = lead & 3u;
  if (extra == 0 || avail <= extra) return 0;
  const unsigned range = lead >> 2;
  if (s[1] < detail::kSecondLo[range] || s[1] > detail::kSecondHi[range]) return 0;
  if (extra >= 2 && (s[2] & 0xC0) != 0x80) return 0;
  if (extra == 3 && (s[3] & 0xC0) != 0x80) return 0;
  return extra + 1;
}

}  // namespace norva::json::scan
