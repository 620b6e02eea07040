#include "norva-loan-application/src/tools/words.hpp"

#include "norva-json/src/text.hpp"
#include "norva-platform/src/unicode_text.hpp"

namespace norva::loan_application {

std::vector<std::string_view> ascii_words(std::string_view text) {
  const auto in_word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  std::vector<std::string_view> words;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && in_word(text[i])) continue;
    if (i > start) words.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return words;
}

std::vector<std::string_view> code_point_runs(std::string_view text, bool (*in_word)(uint32_t)) {
  // Room for the few words of a name, an address line or a product up front: one allocation
  // instead of one per doubling.
  constexpr size_t kUsualWords = 8;
  std::vector<std::string_view> words;
  words.reserve(kUsualWords);
  size_t start = std::string_view::npos;
  for (size_t pos = 0; pos < text.size();) {
    const size_t at = pos;
    // ASCII, most of what is split, is its own code point.
    const auto byte = static_cast<unsigned char>(text[pos]);
    const uint32_t cp = byte < 0x80 ? (++pos, byte) : json::next_code_point(text, pos);
    const bool inside = in_word(cp);
    if (!inside && start != std::string_view::npos) {
      words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (inside && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::vector<std::string_view> alphanumeric_words(std::string_view text) {
  return code_point_runs(text, [](uint32_t cp) { return platform::is_alphanumeric(cp); });
}

}  // namespace norva::loan_application
