// Unicode text operations that need the character database (ICU), in one place.
//
// Threads: any. Errors: none; text that is not valid UTF-8 is read with each bad sequence as
// U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norva::platform {

// Full Unicode lower case of UTF-8 text, by the root locale's rules ("ÄPFEL" gives "äpfel",
// "İ" gives "i̇").
std::string unicode_lower(std::string_view text);

// Whether the code point is a letter or a number: the Alphabetic property, or one of the number
// categories Nd, Nl and No.
bool is_alphanumeric(uint32_t code_point) noexcept;

// Whether the text holds a letter of any script (Unicode's Alphabetic property).
bool has_unicode_letter(std::string_view text);

}  // namespace norva::platform
