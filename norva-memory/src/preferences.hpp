// The preferences staff may give the agent, and the one check every stored preference passes,
// whether it comes from a chat (capture) or from the user's own edit (memory.edit): the key
// must be one of six, and the value one of its key's words, a registered tool, or an alias
// "term=expansion" whose two sides pass the memory screen.
//
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-memory/src/capture.hpp"

namespace norva::memory {

// The refusals, as shown after "Not saved: ".
inline constexpr std::string_view kUnknownPreferenceKey = "unknown preference key";
inline constexpr std::string_view kOutsideVocabulary = "value outside the key's vocabulary";
inline constexpr std::string_view kNotARegisteredTool = "not a registered tool";
inline constexpr std::string_view kAliasForm = "alias is term=expansion";
inline constexpr std::string_view kAliasTermRefused = "alias term refused";
inline constexpr std::string_view kAliasExpansionRefused = "alias expansion refused";
inline constexpr std::string_view kAliasNamesATool = "alias term names a tool";

// The trimmed key and the value as it will be stored: the lower-cased word of a vocabulary key, the
// trimmed tool name of `confirm_before`, or "term=expansion" as screened; else the refusal.
std::variant<CheckedPreference, std::string> set_preference(
    std::string_view key, std::string_view value, const std::vector<std::string>& tool_names);

}  // namespace norva::memory
