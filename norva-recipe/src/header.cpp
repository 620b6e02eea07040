/*
 * Finds the parameter names that a recipe's script header declares. load_recipe_header gathers the
 * active recipes of the local store and the catalog, lets the caller's picker choose one and hands
 * its bundle text to recipe_header_params, which parses it and checks the header. Store, JSON and
 * header failures are each turned into an SdkError where they occur, while an error from the
 * picker passes through unchanged.
 */
#include "norva-recipe/src/header.hpp"

#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog-store/src/error.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-recipe-check/src/error.hpp"
#include "norva-recipe-check/src/header.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::recipe {

namespace {

std::vector<catalog::CatalogRecipe> active_recipes(catalog::CatalogStore& store) {
  try {
    return store.list_active_recipes();
  } catch (const catalog::CatalogStoreError&) {
    throw sdk::SdkError::wrap(sdk::SdkErrorKind::Catalog, std::current_exception());
  }
}

}  // namespace

std::vector<std::string> load_recipe_header(sdk::NorvaKit& kit, std::string_view recipe_key,
                                            std::optional<std::string_view> product_key,
                                            const RecipeSlotPicker& pick) {
  std::vector<catalog::CatalogRecipe> local;
  // The local store is optional; without one the picker gets an empty local list.
  if (kit.stores().local_recipe_store) local = active_recipes(*kit.stores().local_recipe_store);
  std::vector<catalog::CatalogRecipe> hq = active_recipes(kit.catalog());
  const catalog::CatalogRecipe picked = pick(local, hq, recipe_key, product_key);
  return recipe_header_params(picked.bundle_json);
}

std::vector<std::string> recipe_header_params(std::string_view bundle_json) {
  json::Value bundle;
  try {
    bundle = json::parse(bundle_json, json::Input::Bytes);
  } catch (const json::Error&) {
    throw sdk::SdkError::wrap(sdk::SdkErrorKind::Json, std::current_exception());
  }
  const json::Value* script = bundle.find("script");
  if (script == nullptr || !script->is_string()) return {};
  recipe_check::DalvoHeader header;
  try {
    header = recipe_check::check_dalvo_header(script->as_string()->view());
  } catch (const recipe_check::DalvoCheckError& e) {
    // Carries over only the check's message, whereas the JSON failure above wraps the caught
    // exception itself.
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun, e.message());
  }
  std::vector<std::string> names;
  names.reserve(header.params.size());
  // Moving the names out is fine because `header` is local and not read again; the loop keeps
  // their declared order.
  for (recipe_check::ParamDecl& param : header.params) names.push_back(std::move(param.name));
  return names;
}

}  // namespace norva::recipe
