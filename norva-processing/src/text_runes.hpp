// Small text helpers of the model replies: UTF-8 texts as code points, Unicode white space,
// trimming and collapsing. Bytes that are not UTF-8 count as one code point each (U+FFFD).
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norva::processing {

std::u32string decode_runes(std::string_view text);
std::string encode_runes(std::u32string_view runes);
// The first `limit` code points.
std::u32string first_runes(std::u32string runes, size_t limit);
// Unicode White_Space.
bool is_white_space_rune(char32_t c) noexcept;
// Without white space at either end.
std::string trim_white_space(std::string_view text);
// Each run of white space one blank, none at the ends.
std::string collapse_white_space(std::string_view text);

}  // namespace norva::processing
