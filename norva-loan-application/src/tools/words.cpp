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
  for (size_t pos = 0;;) {
    const std::string_view word = next_code_point_run(text, pos, in_word);
    if (word.empty()) return words;
    words.push_back(word);
  }
}

std::vector<std::string_view> alphanumeric_words(std::string_view text) {
  return code_point_runs(text, [](uint32_t cp) { return platform::is_alphanumeric(cp); });
}

}  // namespace norva::loan_application
