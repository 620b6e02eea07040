// The lines of the institution memory's request report that list, per tool, the input keys the
// staff's requests recorded for it ("- {tool}: {key}, {key}" or "- {tool}: no inputs recorded").
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "norva-json/src/value_fwd.hpp"

namespace norva::chat_sessions {

// The line of `tool`, read from the request record's `keysByTool` member (its string elements
// in order), or none when `listed` already holds the name; the name joins `listed`. The caller
// draws one line per tool of its list and joins them with "\n".
std::optional<std::string> tool_inputs_line(std::string_view tool,
                                            std::set<std::string, std::less<>>& listed,
                                            const json::Value& request);

}  // namespace norva::chat_sessions
