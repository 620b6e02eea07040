// Unicode text operations that need the character database (ICU), in one place.
//
// Threads: any. Errors: none; text that is not valid UTF-8 is read with each bad sequence as
// U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norva::platform {

// Full Unicode lower case of UTF-8 text, by the root locale's rules ("ÄPFEL" gives "äpfel",
// "İ" gives "i̇").
std::string unicode_lower(std::string_view text);

// Full Unicode upper case of UTF-8 text, by the root locale's rules ("straße" gives "STRASSE").
std::string unicode_upper(std::string_view text);

// Whether the code point is a letter or a number: the Alphabetic property, or one of the number
// categories Nd, Nl and No.
bool is_alphanumeric(uint32_t code_point) noexcept;

// Whether the text holds a letter of any script (Unicode's Alphabetic property).
bool has_unicode_letter(std::string_view text);

// The ASCII form of a domain name by UTS #46 ToASCII with the options of URL host parsing:
// non-transitional processing, the joiner (CONTEXTJ) checks and the bidi rule on, STD3 rules off,
// and neither hyphen placement nor DNS lengths checked ("bücher.example" gives
// "xn--bcher-kva.example", "Example.COM" gives "example.com"). The bidi rule holds a domain with
// a right-to-left code point to RFC 5893's two safe forms: every label satisfies the rule or is
// an LDH label, and no label that begins with an ASCII digit follows a right-to-left label
// ("1.\u064A" gives "1.xn--mhb"; "\u064Aa", "\u064A.1x" and the Arabic-Indic digits alone,
// "\u0661\u0662\u0663", are refused). Nothing when the name is refused (a disallowed code point,
// bad Punycode, a bidi or joiner rule); `why`, when given, then says which rule refused it.
std::optional<std::string> domain_to_ascii(std::string_view domain, std::string* why = nullptr);

}  // namespace norva::platform
