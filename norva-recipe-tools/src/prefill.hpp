// The values with which the recipe-start tool fills a recipe's input form in advance, from the
// `values` object the model handed it.
//
// Pure functions; any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-json/src/value_fwd.hpp"

namespace norva::recipe_tools {

// The prefill of one entry: a boolean as "true" or "false", a number as its text exactly as
// written, a string trimmed of Unicode white space (none when nothing is left); none for null,
// arrays and objects. The key passes unchanged.
std::optional<std::pair<std::string, std::string>> recipe_form_prefill(std::string_view key,
                                                                       const json::Value& value);

// The prefills of every entry of `values`, in ascending byte order of the keys; none when
// `values` is not an object.
std::vector<std::pair<std::string, std::string>> recipe_form_prefills(const json::Value& values);

}  // namespace norva::recipe_tools
