// The argument reader of the built-in connectors: the hosting, closing and core-banking
// connectors read their text arguments through it.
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
