// The version history of a recipe script: the newest entry of its top-level `CHANGELOG` list
// (new entries go first), and the version that follows a previous one on a given day.
//
// Pure functions of the text they are given; any thread. Failures throw DalvoCheckError Syntax
// with the parser's message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norva-starlark/src/syntax.hpp"

namespace norva::recipe_check {

// The "version" of the newest CHANGELOG entry: of the last top-level assignment to the name
// `CHANGELOG`: if that value is a list literal starting with a dict literal, we look in the dict
// for its first "version" entry where key and value are both string literals, and return the
// value. None when there is no such assignment, or the last one gives nothing.
std::optional<std::string> newest_changelog_version(const starlark::syntax::File& file);
// The same over the script text, parsed in the recipe dialect under script_module_names.
std::optional<std::string> newest_changelog_version(std::string_view script);

// `date` (a day as "%Y.%m.%d"), "." and a counter: one more than `previous`'s counter when
// `previous` is `date`, ".", and an unsigned 32-bit decimal (a leading "+" allowed), staying at
// 4294967295; 1 otherwise.
std::string next_recipe_version(std::string_view previous, std::string_view date);

}  // namespace norva::recipe_check
