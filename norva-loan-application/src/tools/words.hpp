// Cutting a name into words for keyword matching: ascii_words keeps the maximal runs of ASCII
// letters and digits (every other byte separates words); alphanumeric_words keeps the maximal
// runs of Unicode letters and digits. Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace norva::loan_application {

std::vector<std::string_view> ascii_words(std::string_view text);
// The maximal runs of code points that `in_word` accepts, in text order.
std::vector<std::string_view> code_point_runs(std::string_view text, bool (*in_word)(uint32_t));
std::vector<std::string_view> alphanumeric_words(std::string_view text);

}  // namespace norva::loan_application
