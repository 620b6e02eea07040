// Which parameters a recipe declares: the names of its script header's PARAMS, for the work
// queue's check of a routing rule's parameters.
//
// Picks the bundle a run of the recipe would use (the local recipe store's active recipes and
// the catalog's, handed to the recipe run's slot picker), parses it without reading or
// verifying it as a bundle, and checks its script's header: the names of its PARAMS, in the
// order it declares them. A bundle without a string `script` declares nothing; a header that
// does not check fails with WorkflowRun "workflow run failed: {the check's message}".
//
// The stores serialise themselves; no kit lock is held. Throws the kit error: Catalog for a
// store failure, CatalogDisabled without a catalog (even when the local store has the recipe),
// the picker's error when it finds no single recipe, Json for a bundle text that does not
// parse, WorkflowRun for a header that does not check.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-catalog-store/src/rows.hpp"

namespace norva::sdk {
class NorvaKit;
}  // namespace norva::sdk

namespace norva::recipe {

// The recipe run's choice of a recipe from the local and catalog lists, for a recipe key and an
// optional product key (no institution): the chosen recipe, or its kit error.
using RecipeSlotPicker = std::function<catalog::CatalogRecipe(
    const std::vector<catalog::CatalogRecipe>& local,
    const std::vector<catalog::CatalogRecipe>& catalog, std::string_view recipe_key,
    std::optional<std::string_view> product_key)>;

std::vector<std::string> load_recipe_header(sdk::NorvaKit& kit, std::string_view recipe_key,
                                            std::optional<std::string_view> product_key,
                                            const RecipeSlotPicker& pick);

// The parameter names of one picked bundle's text (the lookup after the pick).
std::vector<std::string> recipe_header_params(std::string_view bundle_json);

}  // namespace norva::recipe
