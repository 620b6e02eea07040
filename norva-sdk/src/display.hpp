// Text forms that error messages share.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace norva::sdk {

// The display form of a path: its bytes as text, with bytes that are not UTF-8 shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace norva::sdk
