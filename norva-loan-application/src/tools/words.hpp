// Cutting a name into words for keyword matching: ascii_words keeps the maximal runs of ASCII
// letters and digits (every other byte separates words); alphanumeric_words keeps the maximal
// runs of Unicode letters and digits. Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "norva-json/src/text.hpp"

namespace norva::loan_application {

std::vector<std::string_view> ascii_words(std::string_view text);
// The maximal runs of code points that `in_word` accepts, in text order.
std::vector<std::string_view> code_point_runs(std::string_view text, bool (*in_word)(uint32_t));

// The first maximal run, from `pos` on, of code points that `in_word` accepts; `pos` moves past
// it (and the code point that ends it). Empty when no run is left.
template <class InWord>
std::string_view next_code_point_run(std::string_view text, size_t& pos, InWord in_word) {
  size_t start = std::string_view::npos;
  while (pos < text.size()) {
    const size_t at = pos;
    // ASCII, most of what is split, is its own code point.
    const auto byte = static_cast<unsigned char>(text[pos]);
    const uint32_t cp = byte < 0x80 ? (++pos, byte) : json::next_code_point(text, pos);
    if (in_word(cp)) {
      if (start == std::string_view::npos) start = at;
    } else if (start != std::string_view::npos) {
      return text.substr(start, at - start);
    }
  }
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}
std::vector<std::string_view> alphanumeric_words(std::string_view text);

}  // namespace norva::loan_application
