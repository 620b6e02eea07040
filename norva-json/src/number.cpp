#include "norva-json/src/number.hpp"

#include <locale.h>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace norva::json {

size_t format_f64(double value, char* out) {
  char* p = out;
  if (value == 0) {
    if (std::signbit(value)) *p++ = '-';
    std::memcpy(p, "0.0", 3);
    return static_cast<size_t>(p + 3 - out);
  }
  // A whole number below 2^53 in magnitude (amounts, counts) is its integer digits and ".0":
  // the plain layout below writes exactly that, and the integer's digits cost far less than the
  // shortest round-trip search.
  if (std::fabs(value) < 0x1p53 && value == static_cast<double>(static_cast<int64_t>(value))) {
    p = std::to_chars(p, p + 20, static_cast<int64_t>(value)).ptr;
    std::memcpy(p, ".0", 2);
    return static_cast<size_t>(p + 2 - out);
  }
  // A fraction of a few digits (amounts, rates) in the plain layout, found without the general
  // search. With k fractional digits, m = round(|value| * 10^k) is the only integer whose
  // m / 10^k can read back as the value while m stays below 10^15 (the scaled value is then
  // within a fifth of m), and the division of two exact doubles rounds as reading the text
  // m * 10^-k does, so the test below is exact. The first k that passes gives the fewest
  // digits, and that m has no trailing zero (m / 10 would have passed one k sooner): the digits
  // the general search gives.
  if (const double a = std::fabs(value); a >= 1e-5 && a < 1e15) {
    constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    for (int k = 1; k <= 15; ++k) {
      const double scaled = a * kPow10[k];
      if (scaled >= 1e15) break;
      const auto m = static_cast<uint64_t>(scaled + 0.5);
      if (static_cast<double>(m) / kPow10[k] != a) continue;
      char digits[16];
      const int length = static_cast<int>(std::to_chars(digits, digits + 16, m).ptr - digits);
      const int kk = length - k;  // 10^(kk-1) <= |value| < 10^kk
      if (kk < -4) break;
      if (value < 0) *p++ = '-';
      if (kk > 0) {
        std::memcpy(p, digits, kk);
        p += kk;
        *p++ = '.';
        std::memcpy(p, digits + kk, k);
        p += k;
      } else {
        *p++ = '0';
        *p++ = '.';
        std::memset(p, '0', -kk);
        p += -kk;
        std::memcpy(p, digits, length);
        p += length;
      }
      return static_cast<size_t>(p - out);
    }
  }
  // The shortest round-trip digits come from to_chars; the layout is ours.
  char sci[32];
  auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* s = sci;
  const char* end = res.ptr;
  if (*s == '-') {
    *p++ = '-';
    ++s;
  }
  char digits[20];
  int length = 0;
  for (; s < end && *s != 'e'; ++s) {
    if (*s != '.') digits[length++] = *s;
  }
  // The exponent: "e+20" -> 20, "e-07" -> -7 (the buffer is not NUL-terminated).
  ++s;
  const bool negative_exp = *s == '-';
  if (*s == '+' || *s == '-') ++s;
  int exp10 = 0;
  std::from_chars(s, end, exp10);
  if (negative_exp) exp10 = -exp10;
  // value = 0.d1d2...dn * 10^kk, that is 10^(kk-1) <= |value| < 10^kk.
  const int kk = exp10 + 1;
  const int k = kk - length;  // exponent of the last digit
  auto put_exp = [&](int e) {
    *p++ = 'e';
    auto r = std::to_chars(p, p + 8, e);
    p = r.ptr;
  };
  if (k >= 0 && kk <= 16) {
    std::memcpy(p, digits, length);
    p += length;
    std::memset(p, '0', k);
    p += k;
    std::memcpy(p, ".0", 2);
    p += 2;
  } else if (kk > 0 && kk <= 16) {
    std::memcpy(p, digits, kk);
    p += kk;
    *p++ = '.';
    std::memcpy(p, digits + kk, length - kk);
    p += length - kk;
  } else if (kk > -5 && kk <= 0) {
    *p++ = '0';
    *p++ = '.';
    std::memset(p, '0', -kk);
    p += -kk;
    std::memcpy(p, digits, length);
    p += length;
  } else if (length == 1) {
    *p++ = digits[0];
    put_exp(kk - 1);
  } else {
    *p++ = digits[0];
    *p++ = '.';
    std::memcpy(p, digits + 1, length - 1);
    p += length - 1;
    put_exp(kk - 1);
  }
  return static_cast<size_t>(p - out);
}

std::string format_f64(double value) {
  char buf[kF64TextMax];
  return std::string(buf, format_f64(value, buf));
}

double parse_f64(std::string_view text) noexcept {
  double value = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  if (res.ec == std::errc()) return value;
  // Out of range: let strtod (in the C locale, whatever the process's locale) say whether the
  // value overflows to infinity or underflows towards zero.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

}  // namespace norva::json
