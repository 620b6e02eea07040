// String helpers shared by the reader and the writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-error/src/error.hpp"

namespace norva::json {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s) noexcept;

// `bytes` as UTF-8 text: each maximal ill-formed subsequence becomes U+FFFD, everything else is
// kept (well-formed input comes back unchanged).
std::string utf8_lossy(std::string_view bytes);

// Where `bytes` first stop being UTF-8: the offset of the ill-formed sequence and the length of
// its maximal ill-formed subsequence (1 to 3), or length 0 when the input ends inside an
// otherwise valid sequence. None for well-formed input.
struct Utf8Fault {
  size_t offset = 0;
  size_t length = 0;
  bool operator==(const Utf8Fault&) const = default;
};
std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes) noexcept;

// Where `bytes` stop being UTF-8, worded the way UTF-8 decoders word it ("invalid utf-8
// sequence of {} bytes from index {}", "incomplete utf-8 byte sequence from index {}"); none
// for UTF-8.
std::optional<std::string> utf8_error_text(std::string_view bytes);

// Bytes taken as text that are not UTF-8; what() is utf8_error_text's description.
class Utf8Error : public norva::Error {
 public:
  explicit Utf8Error(const std::string& description) : Error(description) {}
  std::string_view domain() const noexcept override { return "utf8"; }
  int kind_code() const noexcept override { return 0; }
};

// Throws Utf8Error when `bytes` are not UTF-8.
void check_utf8(std::string_view bytes);

// Appends code point `cp` (at most U+10FFFF) encoded as UTF-8.
void append_utf8(std::string& out, uint32_t cp);

// Whether code point `cp` has the Unicode White_Space property.
inline bool is_unicode_white_space(uint32_t cp) noexcept {
  if (cp < 0x80) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// The code point that starts at `pos` of well-formed UTF-8 `text`; `pos` moves past it. A
// sequence cut off by the end of the text gives U+FFFD and moves `pos` to the end.
uint32_t next_code_point(std::string_view text, size_t& pos) noexcept;

// trim_unicode for a text with white space or other than ASCII at an end (text.cpp).
std::string_view trim_unicode_ends(std::string_view text) noexcept;

// `text` (well-formed UTF-8) without Unicode white space (the White_Space property) at either end.
// Text that starts and ends with ASCII other than white space (most of what is trimmed) is kept
// whole here, without a call.
inline std::string_view trim_unicode(std::string_view text) noexcept {
  const auto kept_end = [](char c) {
    return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x80;
  };
  if (!text.empty() && kept_end(text.front()) && kept_end(text.back())) return text;
  return trim_unicode_ends(text);
}
// `text` without ASCII white space (space, \t, \n, \v, \f, \r) at either end.
std::string_view trim_ascii_space(std::string_view text) noexcept;
// The lines of `text`, split at each '\n' (the '\n' left out): a text ending in '\n' gives a last
// empty line, and the empty text one empty line.
std::vector<std::string_view> split_lines(std::string_view text);
// True when `text` is empty or only Unicode white space.
inline bool is_blank(std::string_view text) noexcept { return trim_unicode(text).empty(); }

// The number of characters (Unicode scalar values) of well-formed UTF-8 `text`.
size_t char_count(std::string_view text) noexcept;

// At most the first `count` characters (Unicode scalar values) of UTF-8 `text`.
std::string_view first_chars(std::string_view text, size_t count) noexcept;

// The most characters of a name from outside (a member's key, a form's field key, an
// enumeration's variant) that an error quotes: four times the longest name that can be right (a
// form schema admits field keys of up to 64 characters; record members and variants are
// shorter), so that no name a caller could mean is ever cut, and a refusal stays small whatever
// it was given.
inline constexpr size_t kQuotedNameChars = 256;

// `name` as an error quotes it: whole up to kQuotedNameChars characters; past them, its first
// kQuotedNameChars characters and "…".
std::string quoted_name(std::string_view name);

// Appends `s` as a JSON string: quotes around it; the quote and the backslash escaped; \b, \t,
// \n, \f and \r for those control bytes and \u00xx (lower-case hex) for the others below 0x20;
// every other byte, "/" and non-ASCII included, copied as it is.
void append_json_string(std::string& out, std::string_view s);

// `s` in double quotes for error descriptions: quotes, backslashes and control characters
// escaped (\", \\, \t, \r, \n, \0, and \u{..} for other controls), other characters as they are.
std::string debug_quoted(std::string_view s);

}  // namespace norva::json
