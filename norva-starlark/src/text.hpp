// Small text helpers shared by the lexer and the runtime.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norva::starlark {

void append_utf8(std::string& out, uint32_t cp);
// Decodes one UTF-8 sequence at s[i]; returns the code point (U+FFFD for a bad byte) and sets
// `len` to the bytes used (at least 1).
uint32_t decode_utf8(std::string_view s, size_t i, size_t& len);
// Digits in `base` to decimal digits (for integer literals beyond 64 bits).
std::string digits_to_decimal(std::string_view digits, int base);
enum class QuoteStyle {
  Starlark,  // \a \v and \xHH for other control characters and for bytes that are not UTF-8
  Json,      // \u00HH for control characters, \ufffd for bytes that are not UTF-8
};
// Appends `s` in double quotes with escapes for quotes, backslash and control characters.
void append_quoted(std::string& out, std::string_view s, QuoteStyle style);
// A string as the language quotes it.
std::string quote(std::string_view s);
// Shortest text of a float in the language's %g form ("1.0", "1e+06", "+inf", "nan").
std::string format_float(double d, char conv = 'g', int prec = -1);

}  // namespace norva::starlark

namespace norva::starlark {

// Unicode letter case of code points (through the C library's UTF-8 locale; ASCII only when the
// system has none).
enum class Case { Upper, Lower, Title };
uint32_t to_case(uint32_t cp, Case c);
bool is_upper(uint32_t cp);
bool is_lower(uint32_t cp);
bool is_titlecase(uint32_t cp);  // a titlecase letter such as U+01C5
bool is_alpha(uint32_t cp);
bool is_alnum(uint32_t cp);

}  // namespace norva::starlark
