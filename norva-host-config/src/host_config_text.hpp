// Text rules of host configuration: how a path becomes text, and Unicode trimming.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "norva-json/src/text.hpp"
#include "norva-sdk/src/display.hpp"

namespace norva::host_config {

// The text of a path: its bytes, decoded lossily. Used in messages and for the network-share
// and synced-folder tests.
inline std::string path_text(const std::filesystem::path& p) { return sdk::display_path(p); }

// `text` (well-formed UTF-8) without Unicode white space at either end, and whether nothing else
// is left (norva-json's).
using json::is_blank;
using json::trim_unicode;

}  // namespace norva::host_config
