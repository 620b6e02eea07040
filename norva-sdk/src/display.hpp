// Text forms that error messages share.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace norva::sdk {

// `bytes` as UTF-8 text: every maximal ill-formed subsequence becomes U+FFFD, everything else
// is kept.
std::string utf8_lossy(std::string_view bytes);

// The display form of a path: its bytes as text, with bytes that are not UTF-8 shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace norva::sdk
