// Cutting a name into words for keyword matching: ascii_words keeps the maximal runs of ASCII
// letters and digits (every other byte separates words); alphanumeric_words keeps the maximal
// runs of Unicode letters and digits. Pure; any thread.
#pragma once

#include <string_view>
#include <vector>

namespace norva::loan_application {

std::vector<std::string_view> ascii_words(std::string_view text);
std::vector<std::string_view> alphanumeric_words(std::string_view text);

}  // namespace norva::loan_application
