// Cutting a name into words for keyword matching: the maximal runs of ASCII letters and digits,
// every other byte separating words. Pure; any thread.
#pragma once

#include <string_view>
#include <vector>

namespace norva::loan_application {

std::vector<std::string_view> ascii_words(std::string_view text);

}  // namespace norva::loan_application
