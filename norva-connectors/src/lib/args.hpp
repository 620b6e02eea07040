// The argument reader the connectors share: a text argument counts only when it is a JSON string
// that is not empty once trimmed of white space (the White_Space property) at both ends. Pure;
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norva-json/src/value.hpp"

namespace norva::connectors {

// Member `key` of `args` (an object; any other value has no members) as trimmed text, or none.
std::optional<std::string> connector_text_arg(const json::Value& args, std::string_view key);

}  // namespace norva::connectors
