// Character helpers of the value checks: UTF-8 decoding, Unicode letters, digits and white
// space, and full Unicode lower-casing (ICU) with an ASCII fast path. Internal to the recipe
// component.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norva::recipe::text_chars {

// The code point at `at` and its length in bytes; an invalid sequence reads as U+FFFD of one
// byte.
struct Decoded {
  char32_t c;
  size_t len;
};
Decoded decode_at(std::string_view text, size_t at) noexcept;
// The start of the code point that ends just before `at` (at > 0).
size_t previous_start(std::string_view text, size_t at) noexcept;

bool is_letter(char32_t c) noexcept;
bool is_digit(char32_t c) noexcept;  // any Unicode decimal digit
bool is_alnum(char32_t c) noexcept;
bool is_white(char32_t c) noexcept;  // Unicode white space

// Full Unicode lower-casing (the root locale's rules); ASCII text goes letter by letter.
std::string lower(std::string_view text);

// The text without leading and trailing Unicode white space.
std::string_view trim(std::string_view text) noexcept;

inline bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

}  // namespace norva::recipe::text_chars
