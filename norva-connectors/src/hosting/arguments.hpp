// The argument reader the hosting connectors share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norva-json/src/value_fwd.hpp"

namespace norva::connectors {

// The text argument `key`: a JSON string, trimmed of Unicode white space; none when absent, not a
// string or blank.
std::optional<std::string> text_argument(const json::Value& args, std::string_view key);

}  // namespace norva::connectors
