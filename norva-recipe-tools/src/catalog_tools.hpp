// The tools that route a recipe bundle built in the chat, or change the install's local recipe
// store: `export_recipe` (a routed and sealed copy saved as a "recipe-export" artifact of the
// chat; no store is touched), `publish_recipe` (the bundle becomes the active local version of a
// recipe key, routed to the bound institution), `delete_recipe` (every version of one local
// slot) and `unpublish_recipe` (the slot's active row deactivated, rows kept).
//
// The store changes go through the host, which refuses them in a conversation that may not
// change recipes (one with a notebook scope); the local recipe store writes each in one
// transaction of its own.
// The synced HQ catalog is never changed.
//
// Threads: any; a call blocks on the host. Failures: the host's, the route and seal, the read
// back and the seal check; refusals of the arguments are texts.
#pragma once

#include <string_view>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::recipe_tools {

inline constexpr std::string_view kDefaultProductKey = "consumer-qc";
inline constexpr std::string_view kNoBundleText =
    "No recipe bundle found \u2014 run build_starlark_bundle first to seal one.";

// The input schema of the two removal tools: `recipeKey` (required), `productKey` and
// `institutionId`, strings, nothing else; `verb` goes into the description of `recipeKey`.
json::Value remove_recipe_schema(std::string_view verb);

chat::ToolHandle make_export_recipe(chat::ToolVariant variant);
chat::ToolHandle make_publish_recipe(chat::ToolVariant variant);
chat::ToolHandle make_delete_recipe(chat::ToolVariant variant);
chat::ToolHandle make_unpublish_recipe(chat::ToolVariant variant);

}  // namespace norva::recipe_tools
