// Taking a recipe bundle into the catalog: preparing a bundle for its institution, product and
// recipe key, and storing it as the new active version in the local recipe store.
//
// Preparation scopes the bundle (sets "institutionId", "productKey", "recipeKey", "active":
// true), lets the script checker decide what a "starlark" bundle's script reaches ("requires":
// the capability names in ascending order, or no member when it reaches none),
// seals it (bundle_seal.hpp) and derives the recipe's identity: the name ("name" when a
// string, else empty), the version ("version" when a string, else "1.0.0", never added to the
// bundle) and the recipe id "{institution}:{product}:{recipe key}:{version}". The stored text
// is the bundle's compact JSON, members sorted, numbers as written.
//
// The script checker is the Dalvo reach check (norva-recipe-check/src/reach.hpp); tests may
// put another in its place. Only a "starlark" bundle (mode "starlark" with a string script) is
// checked, and its checker's refusal refuses the bundle.
//
// Pure functions besides publish_recipe_bundle, which writes through the store it is given.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog/src/records.hpp"

namespace norva::catalog {

// What the script checker says of a script: a refusal message, or the capability names it
// reaches.
struct ScriptReach {
  std::optional<std::string> refusal;
  std::vector<std::string> capabilities;
};
using ScriptReachCheck = std::function<ScriptReach(std::string_view script)>;

// The Dalvo reach check as a script checker: its message as the refusal, or the names of the
// capabilities the script needs.
ScriptReach dalvo_script_reach(std::string_view script);

// Prepares `bundle_json` for the slot. `check` is the script checker (none: the Dalvo reach
// check). Throws RecipeBundleError: the JSON reader's message for text that is not JSON,
// "recipe bundle must be a JSON object", or the checker's refusal.
PreparedRecipe parse_recipe_bundle(std::string_view bundle_json, std::string_view institution_id,
                                   std::string_view product_key, std::string_view recipe_key,
                                   const ScriptReachCheck& check = {});

// Prepares the bundle and stores it in `local` (publish_recipe_row) under the store's lock, so
// two publications never interleave. Throws the kit error WorkflowRun around a preparation
// failure (nothing is written), the store's CatalogStoreError for a store failure (nothing
// changes; the catalog family makes it Catalog).
PublishedRecipe publish_recipe_bundle(CatalogStore& local, std::string_view bundle_json,
                                      std::string_view institution_id, std::string_view product_key,
                                      std::string_view recipe_key,
                                      const ScriptReachCheck& check = {});

}  // namespace norva::catalog
