/*
 * Converts between code points, UTF-8 bytes, digit strings and printable text, and answers
 * letter-case questions. The quoting path reads non-ASCII input through decode_utf8, whose pair of
 * result and length separates a bad byte from a genuine U+FFFD. Float formatting builds its
 * shortest form from digits and an exponent, and leaves explicit conversions or precisions to
 * snprintf. The case functions share one lazily opened UTF-8 locale and fall back to fixed answers
 * for non-ASCII code points when none can be opened.
 */
#include "norva-starlark/src/text.hpp"

#include <gmp.h>

#include <locale.h>
#include <wctype.h>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwctype>

namespace norva::starlark {

// Picks the shortest form by range and splits the code point into six-bit groups, high bits first:
// U+00E9 becomes C3 A9. The value is not validated here, so a surrogate would come out as three
// bytes that decode_utf8 rejects.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Needs i < s.size(). Every failure leaves `len` at 1, so a caller resumes at the very next byte
// and cannot skip a valid character after a truncated sequence. For E2 82 AC, cp goes 0x02, 0x82,
// 0x20AC and len ends as 3.
uint32_t decode_utf8(std::string_view s, size_t i, size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b0 < 0x80) return b0;
  int n = 0;
  uint32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 1;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 2;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 3;
    cp = b0 & 0x07;
  } else {
    return 0xFFFD;
  }
  for (int k = 1; k <= n; ++k) {
    if (i + size_t(k) >= s.size()) return 0xFFFD;
    const auto b = static_cast<unsigned char>(s[i + size_t(k)]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b & 0x3F);
  }
  // overlong forms, surrogates and values past U+10FFFF are not valid
  if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
      cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
    return 0xFFFD;
  }
  len = size_t(n) + 1;
  return cp;
}

std::string digits_to_decimal(std::string_view digits, int base) {
  // GMP reads a null-terminated string, which a string_view does not promise.
  std::string d(digits);
  mpz_t z;
  mpz_init(z);
  mpz_set_str(z, d.c_str(), base);
  // The two extra bytes are for a minus sign and the terminator. mpz_sizeinbase may also
  // overestimate by one in base 10, hence the trim to the real length below.
  std::string out(mpz_sizeinbase(z, 10) + 2, '\0');
  mpz_get_str(out.data(), 10, z);
  out.resize(std::strlen(out.c_str()));
  mpz_clear(z);
  return out;
}

void append_quoted(std::string& out, std::string_view s, QuoteStyle style) {
  const bool json = style == QuoteStyle::Json;
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t len;
      const uint32_t cp = decode_utf8(s, i, len);
      // A correctly encoded U+FFFD also decodes to this value but with len 3, so it is copied
      // through unchanged; only len 1 marks an undecodable byte.
      if (cp == 0xFFFD && len == 1) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", unsigned(c));
        out += json ? "\\ufffd" : buf;
      } else {
        out.append(s.substr(i, len));
      }
      i += len;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (!json && (c == '\a' || c == '\v')) {
          out += c == '\a' ? "\\a" : "\\v";
        } else if (c < 0x20 || (!json && c == 0x7f)) {
          char buf[8];
          std::snprintf(buf, sizeof buf, json ? "\\u%04x" : "\\x%02x", unsigned(c));
          out += buf;
        } else {
          out += char(c);
        }
    }
    ++i;
  }
  out += '"';
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_quoted(out, s, QuoteStyle::Starlark);
  return out;
}

namespace {

// Shortest round-trip digits and decimal exponent of a finite, non-zero |d|:
// d = 0.DIGITS * 10^point.
void shortest_digits(double d, std::string& digits, int& point) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
  std::string_view s(buf, size_t(r.ptr - buf));
  const size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  // atoi accepts the explicit sign that to_chars writes, as in "+02".
  const int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  digits.clear();
  for (char c : mant) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Scientific form has one digit before the point and 0.DIGITS has none, so the exponent grows by
  // one: 123.45 is 1.2345e+02, giving "12345" and point 3.
  point = exp + 1;
}

std::string exp_text(int exp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
  return buf;
}

}  // namespace

std::string format_float(double d, char conv, int prec) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "+inf" : "-inf";
  if (conv == 'g' && prec < 0) {
    std::string out;
    if (std::signbit(d)) out += '-';
    // Zero must leave before shortest_digits, which expects a non-zero value; the sign is already
    // written, so negative zero gives "-0.0".
    if (d == 0) return out + "0.0";
    std::string digits;
    int point;
    shortest_digits(d, digits, point);
    const int exp = point - 1;
    if (exp < -4 || exp >= 6) {
      out += digits[0];
      if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
      }
      out += exp_text(exp);
      return out;
    }
    // Three layouts by where the point falls: 0.00015 (digits "15", point -3) gets three zeros in
    // front, 1500 (point 4) gets two behind plus ".0", and 123.45 is split after three digits. The
    // ".0" keeps a whole float distinguishable from an int.
    if (point <= 0) {
      out += "0.";
      out.append(size_t(-point), '0');
      out += digits;
    } else if (size_t(point) >= digits.size()) {
      out += digits;
      out.append(size_t(point) - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, size_t(point));
      out += '.';
      out += digits.substr(size_t(point));
    }
    return out;
  }
  char fmt[16];
  std::snprintf(fmt, sizeof fmt, "%%.%d%c", prec < 0 ? 6 : prec, conv);
  // The first call only measures; the buffer then has one byte more for the terminator, which the
  // resize drops.
  int n = std::snprintf(nullptr, 0, fmt, d);
  std::string out(size_t(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), fmt, d);
  out.resize(size_t(n));
  return out;
}

}  // namespace norva::starlark

namespace norva::starlark {

namespace {

// The system's UTF-8 character classes, opened once; null when none is installed.
locale_t utf8_locale() {
  // Static initialization runs the search once, even with concurrent first calls, and the handle
  // is kept for the life of the process.
  static const locale_t loc = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "UTF-8"}) {
      if (locale_t l = newlocale(LC_CTYPE_MASK, name, locale_t(0))) return l;
    }
    return locale_t(0);
  }();
  return loc;
}

wctrans_t title_trans(locale_t loc) {
  // Caching ignores later arguments, which is sound because utf8_locale returns the same handle
  // each time.
  static const wctrans_t t = loc != locale_t(0) ? wctrans_l("totitle", loc) : wctrans_t(0);
  return t;
}

}  // namespace

uint32_t to_case(uint32_t cp, Case c) {
  const locale_t loc = utf8_locale();
  if (loc == locale_t(0) || cp < 0x80) {
    if (cp >= 0x80) return cp;
    return uint32_t(c == Case::Lower ? std::tolower(int(cp)) : std::toupper(int(cp)));
  }
  switch (c) {
    case Case::Upper: return uint32_t(towupper_l(wint_t(cp), loc));
    case Case::Lower: return uint32_t(towlower_l(wint_t(cp), loc));
    case Case::Title: {
      const wctrans_t t = title_trans(loc);
      // Without a "totitle" mapping, title case falls back to upper case.
      return t != wctrans_t(0) ? uint32_t(towctrans_l(wint_t(cp), t, loc))
                               : uint32_t(towupper_l(wint_t(cp), loc));
    }
  }
  return cp;
}

bool is_upper(uint32_t cp) {
  const locale_t loc = utf8_locale();
  // With no locale, a non-ASCII code point is neither upper nor lower case.
  if (loc == locale_t(0) || cp < 0x80) return cp < 0x80 && std::isupper(int(cp));
  return iswupper_l(wint_t(cp), loc) != 0;
}

bool is_lower(uint32_t cp) {
  const locale_t loc = utf8_locale();
  if (loc == locale_t(0) || cp < 0x80) return cp < 0x80 && std::islower(int(cp));
  return iswlower_l(wint_t(cp), loc) != 0;
}

// Without a locale or a title mapping, the two conditions contradict each other and the answer is
// false.
bool is_titlecase(uint32_t cp) {
  // its own title form, but not its own upper-case form (U+01C5 and its kind)
  return cp >= 0x80 && to_case(cp, Case::Title) == cp && to_case(cp, Case::Upper) != cp;
}

bool is_alpha(uint32_t cp) {
  const locale_t loc = utf8_locale();
  // Unlike the case tests, this accepts every non-ASCII code point when there is no locale;
  // is_alnum does the same.
  if (loc == locale_t(0) || cp < 0x80) return cp >= 0x80 || std::isalpha(int(cp));
  return iswalpha_l(wint_t(cp), loc) != 0;
}

bool is_alnum(uint32_t cp) {
  const locale_t loc = utf8_locale();
  if (loc == locale_t(0) || cp < 0x80) return cp >= 0x80 || std::isalnum(int(cp));
  return iswalnum_l(wint_t(cp), loc) != 0;
}

}  // namespace norva::starlark
