// Inspecting a pasted recipe export before it goes to the support desk: is it a bundle, does
// this build know what it needs, is its seal intact, can intake file it, and is it routed to
// this workstation's institution. The first check that fails gives the one sentence the user
// reads; a paste that passes every check is confirmed with its names.
//
// Pure function; any thread; never throws.
#pragma once

#include <optional>
#include <string_view>

#include "norva-recipe/src/records.hpp"

namespace norva::recipe {

// `institution_id`: the institution this workstation synced, none when it never synced.
RecipeSubmissionCheck read_recipe_export(std::string_view paste,
                                         std::optional<std::string_view> institution_id);

// 1 to 64 characters: an ASCII letter or digit, then ASCII letters, digits, ".", "_" or "-".
bool is_routing_name(std::string_view text) noexcept;

}  // namespace norva::recipe
