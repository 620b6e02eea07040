// `list_recipes`: the recipes the agent can run or read on this install, one line each with the
// key, name, version, product and the recipe:// address that read_artifact shows. The input is
// not read. Fails only with the host's listing failure.
#pragma once

#include <string>
#include <vector>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-recipe-tools/src/recipe_common.hpp"

namespace norva::recipe_tools {

// The answer for a listing: "No recipes are available on this install." for none, else the
// header and one line per entry, every line ending with a line feed.
std::string recipe_list_text(const std::vector<InstallRecipe>& recipes);

chat::ToolHandle make_list_recipes(chat::ToolVariant variant);

}  // namespace norva::recipe_tools
