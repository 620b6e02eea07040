#include "norva-crypto/src/encoding.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "norva-crypto/src/error.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define NORVA_BASE64_SSSE3 1
#endif

namespace norva::crypto {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;
constexpr uint8_t kPad = '=';

constexpr std::array<uint8_t, 256> kDecode = [] {
  std::array<uint8_t, 256> table{};
  table.fill(kInvalid);
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  return table;
}();

// The symbol's six bits at their place in a group of four (the first symbol's highest), or all
// bits set for a byte that is no symbol: the OR of a group's four entries is below 2^24 exactly
// when all four are symbols.
template <int Shift>
constexpr std::array<uint32_t, 256> kPlaced = [] {
  std::array<uint32_t, 256> table{};
  for (std::size_t i = 0; i < 256; ++i)
    table[i] = kDecode[i] == kInvalid ? ~uint32_t{0} : uint32_t{kDecode[i]} << Shift;
  return table;
}();

uint32_t group_bits(const uint8_t* p) noexcept {
  return kPlaced<18>[p[0]] | kPlaced<12>[p[1]] | kPlaced<6>[p[2]] | kPlaced<0>[p[3]];
}

// Every pair of Base64 digits for twelve bits, so each three bytes take two look-ups.
constexpr std::array<std::array<char, 2>, 4096> kPairs = [] {
  std::array<std::array<char, 2>, 4096> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return table;
}();

uint64_t load_big_endian64(const uint8_t* p) noexcept {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}

#if defined(NORVA_BASE64_SSSE3)
// Twelve bytes to sixteen digits per step with SSSE3 (W. Mula's method): the bytes are spread so
// that each 32-bit lane holds one group, the four six-bit values are moved into the four bytes
// of the lane with two multiplications, and each value gets the offset of its range of the
// alphabet from a table of sixteen. Returns how many bytes it took (a multiple of twelve, with
// at least four more after them, which the load reads).
__attribute__((target("ssse3"))) std::size_t encode_ssse3(const uint8_t* in, std::size_t size,
                                                          char* out) noexcept {
  const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  const __m128i offsets =
      _mm_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  std::size_t i = 0;
  for (; i + 16 <= size; i += 12, out += 16) {
    const __m128i v =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), spread);
    const __m128i high =
        _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
    const __m128i low =
        _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
    const __m128i values = _mm_or_si128(high, low);
    // The range of each value: 0 for A-Z, 1 for a-z, 2 to 11 for the digits, 12 for '+' and 13
    // for '/'.
    __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
    range = _mm_sub_epi8(range, _mm_cmpgt_epi8(values, _mm_set1_epi8(25)));
    const __m128i digits = _mm_add_epi8(values, _mm_shuffle_epi8(offsets, range));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), digits);
  }
  return i;
}

bool has_ssse3() noexcept {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint8_t byte_at(std::string_view text, std::size_t i) { return static_cast<uint8_t>(text[i]); }

// The last group of one to four symbols, starting at `start`.
void decode_last_group(std::string_view text, std::size_t start, std::vector<uint8_t>& out) {
  uint8_t morsels[4] = {0, 0, 0, 0};
  std::size_t count = 0;
  std::size_t padding = 0;
  std::size_t first_padding = 0;
  uint8_t last_symbol = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const uint8_t b = byte_at(text, i);
    if (b == kPad) {
      // "=" may stand only third or fourth in a group.
      if (i - start < 2) throw Base64Error::invalid_symbol(i, b);
      if (padding == 0) first_padding = i;
      ++padding;
      continue;
    }
    // A symbol after "=": the first "=" is the fault.
    if (padding > 0) throw Base64Error::invalid_symbol(first_padding, kPad);
    const uint8_t morsel = kDecode[b];
    if (morsel == kInvalid) throw Base64Error::invalid_symbol(i, b);
    last_symbol = b;
    morsels[count++] = morsel;
  }
  if (!text.empty() && count < 2) throw Base64Error::invalid_length(start + count);
  if ((padding + count) % 4 != 0) throw Base64Error::invalid_padding();

  const uint32_t bits =
      (static_cast<uint32_t>(morsels[0]) << 26) | (static_cast<uint32_t>(morsels[1]) << 20) |
      (static_cast<uint32_t>(morsels[2]) << 14) | (static_cast<uint32_t>(morsels[3]) << 8);
  const std::size_t bytes = count * 6 / 8;
  const uint32_t unused = bytes == 0 ? ~uint32_t{0} : (~uint32_t{0} >> (bytes * 8));
  if ((bits & unused) != 0) throw Base64Error::invalid_last_symbol(start + count - 1, last_symbol);
  for (std::size_t k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(bits >> (24 - 8 * k)));
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

void append_base64(std::string& out, std::span<const uint8_t> bytes) {
  const std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4, '=');
  char* o = out.data() + start;
  std::size_t i = 0;
#if defined(NORVA_BASE64_SSSE3)
  if (has_ssse3()) {
    i = encode_ssse3(bytes.data(), bytes.size(), o);
    o += i / 3 * 4;
  }
#endif
  // Two groups of three bytes from one eight-byte load while eight remain (the last two bytes
  // of the load belong to the next groups), then one group at a time.
  for (; i + 8 <= bytes.size(); i += 6, o += 8) {
    const uint64_t w = load_big_endian64(bytes.data() + i);
    const auto a = static_cast<uint32_t>(w >> 40);
    const auto b = static_cast<uint32_t>(w >> 16) & 0xFFFFFF;
    std::memcpy(o, kPairs[a >> 12].data(), 2);
    std::memcpy(o + 2, kPairs[a & 4095].data(), 2);
    std::memcpy(o + 4, kPairs[b >> 12].data(), 2);
    std::memcpy(o + 6, kPairs[b & 4095].data(), 2);
  }
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    std::memcpy(o, kPairs[v >> 12].data(), 2);
    std::memcpy(o + 2, kPairs[v & 4095].data(), 2);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= uint32_t{bytes[i + 1]} << 8;
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = kAlphabet[(v >> 6) & 63];  // the rest stays "="
  }
}

std::vector<uint8_t> base64_decode(std::string_view text) {
  const std::size_t remainder = text.size() % 4;
  // A stray last symbol (a line break, say) is reported before anything else.
  if (remainder == 1) {
    const uint8_t last = byte_at(text, text.size() - 1);
    if (last != kPad && kDecode[last] == kInvalid) {
      throw Base64Error::invalid_symbol(text.size() - 1, last);
    }
  }
  // Every complete group but the last, which may carry padding.
  std::size_t body = text.size() - remainder;
  body = remainder == 0 ? (body >= 4 ? body - 4 : 0) : body;

  // Room for the last group too, which is appended.
  std::vector<uint8_t> out;
  out.reserve(body / 4 * 3 + 3);
  out.resize(body / 4 * 3);
  uint8_t* o = out.data();
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  std::size_t i = 0;
  // Four groups at a time while a whole block and one more output byte fit: each group's three
  // bytes go out as one four-byte store whose last byte the next group overwrites. A block
  // with any byte that is no symbol is left to the group loop below, which names the first.
  for (; i + 16 < body; i += 16, o += 12) {
    const uint32_t a = group_bits(in + i), b = group_bits(in + i + 4), c = group_bits(in + i + 8),
                   d = group_bits(in + i + 12);
    if ((a | b | c | d) >> 24 != 0) break;
    const uint32_t words[4] = {__builtin_bswap32(a << 8), __builtin_bswap32(b << 8),
                               __builtin_bswap32(c << 8), __builtin_bswap32(d << 8)};
    std::memcpy(o, &words[0], 4);
    std::memcpy(o + 3, &words[1], 4);
    std::memcpy(o + 6, &words[2], 4);
    std::memcpy(o + 9, &words[3], 4);
  }
  for (; i < body; i += 4, o += 3) {
    const uint8_t m0 = kDecode[byte_at(text, i)], m1 = kDecode[byte_at(text, i + 1)],
                  m2 = kDecode[byte_at(text, i + 2)], m3 = kDecode[byte_at(text, i + 3)];
    if ((m0 | m1 | m2 | m3) & 0xC0) {  // one of them is kInvalid: find the first
      for (std::size_t k = 0; k < 4; ++k) {
        if (kDecode[byte_at(text, i + k)] == kInvalid) {
          throw Base64Error::invalid_symbol(i + k, byte_at(text, i + k));
        }
      }
    }
    const uint32_t v = (uint32_t{m0} << 18) | (uint32_t{m1} << 12) | (uint32_t{m2} << 6) | m3;
    o[0] = static_cast<uint8_t>(v >> 16);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v);
  }
  decode_last_group(text, body, out);
  return out;
}

std::string hex_encode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0F];
  }
  return out;
}

std::optional<std::vector<uint8_t>> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace norva::crypto
