/*
 * Turns the JSON text of a recipe bundle into the record that the local store keeps.
 * parse_recipe_bundle works on one parsed value in a fixed order: slot members, then the script's
 * reach, then the seal, then the stored text, because each step has to see what the earlier ones
 * changed. publish_recipe_bundle runs that preparation to its end before it touches the store, so
 * a refused bundle writes nothing. The script check is passed in as a function, with
 * dalvo_script_reach standing in when none is given.
 */
#include "norva-catalog/src/bundle.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "norva-catalog/src/bundle_seal.hpp"
#include "norva-catalog/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-recipe-check/src/error.hpp"
#include "norva-recipe-check/src/reach.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::catalog {

namespace {

constexpr std::string_view kDefaultVersion = "1.0.0";

// Replaces the bundle's "requires" by what the checker says its script reaches.
void apply_script_reach(json::Value::Object& bundle, std::string_view script,
                        const ScriptReachCheck& check) {
  // An empty std::function tests false, so a caller that passes no check gets the Dalvo one
  // instead of a std::bad_function_call.
  ScriptReach reach = check ? check(script) : dalvo_script_reach(script);
  if (reach.refusal) throw RecipeBundleError(RecipeBundleErrorKind::ScriptRefused, *reach.refusal);
  if (reach.capabilities.empty()) {
    // A "requires" that came with the bundle is dropped here, so a starlark bundle cannot keep a
    // claim that the check did not confirm.
    bundle.erase("requires");
    return;
  }
  // std::unique removes only neighbouring duplicates, so the sort has to come first: {"b", "a",
  // "b"} becomes {"a", "b"}. The fixed order also matters to the seal, which covers this array as
  // it is written.
  std::sort(reach.capabilities.begin(), reach.capabilities.end());
  reach.capabilities.erase(std::unique(reach.capabilities.begin(), reach.capabilities.end()),
                           reach.capabilities.end());
  json::Value::Array names;
  names.reserve(reach.capabilities.size());
  for (std::string& name : reach.capabilities) names.emplace_back(std::move(name));
  bundle.insert_or_assign("requires", json::Value(std::move(names)));
}

}  // namespace

ScriptReach dalvo_script_reach(std::string_view script) {
  ScriptReach answer;
  // Only DalvoCheckError is turned into a refusal; any other exception passes through to the
  // caller.
  try {
    const recipe_check::DalvoReach reach = recipe_check::check_dalvo_reach(script);
    for (const recipe_check::RecipeCapability& c : reach.capabilities) {
      answer.capabilities.push_back(recipe_check::capability_name(c));
    }
  } catch (const recipe_check::DalvoCheckError& error) {
    answer.refusal = error.message();
  }
  return answer;
}

PreparedRecipe parse_recipe_bundle(std::string_view bundle_json, std::string_view institution_id,
                                   std::string_view product_key, std::string_view recipe_key,
                                   const ScriptReachCheck& check) {
  json::Value value;
  try {
    value = json::parse(bundle_json, json::Input::Bytes);
  } catch (const json::Error& error) {
    throw RecipeBundleError(RecipeBundleErrorKind::NotJson, error.what(), std::current_exception());
  }
  json::Value::Object* bundle = value.as_object();
  if (bundle == nullptr) {
    throw RecipeBundleError(RecipeBundleErrorKind::NotObject,
                            "recipe bundle must be a JSON object");
  }
  // These values replace whatever the bundle said about itself, so a bundle made for another slot,
  // or marked inactive, takes on this one. They are set before sealing and so are covered by the
  // seal.
  bundle->insert_or_assign("institutionId", json::Value(institution_id));
  bundle->insert_or_assign("productKey", json::Value(product_key));
  bundle->insert_or_assign("recipeKey", json::Value(recipe_key));
  bundle->insert_or_assign("active", json::Value(true));

  const json::Value* mode = value.find("mode");
  const json::Value* script = value.find("script");
  // A bundle that fails this test skips the check and keeps its own "requires" unchanged.
  if (mode && mode->is_string() && *mode->as_string() == "starlark" && script &&
      script->is_string()) {
    // The text is copied out because apply_script_reach changes the very object that `script`
    // points into.
    const std::string script_text = *script->as_string();
    apply_script_reach(*bundle, script_text, check);
  }

  // The seal is taken after the last change to the content. Adding "sha256" afterwards does not
  // upset it, since the hash leaves that member out; changing any other member below this point
  // would.
  std::string sha256 = bundle_sha256(value);
  bundle->insert_or_assign("sha256", json::Value(sha256));

  const json::Value* name = value.find("name");
  const json::Value* version = value.find("version");
  PreparedRecipe prepared;
  prepared.institution_id = std::string(institution_id);
  prepared.product_key = std::string(product_key);
  prepared.recipe_key = std::string(recipe_key);
  prepared.name = name && name->is_string() ? std::string(*name->as_string()) : std::string();
  // A version that is not a string, such as the number 2, counts as missing. For "acme", "loan"
  // and "intake" the recipe id then becomes "acme:loan:intake:1.0.0".
  prepared.version = version && version->is_string() ? std::string(*version->as_string())
                                                     : std::string(kDefaultVersion);
  prepared.recipe_id =
      fmt::format("{}:{}:{}:{}", institution_id, product_key, recipe_key, prepared.version);
  prepared.bundle_json = json::to_string(value);
  prepared.sha256 = std::move(sha256);
  return prepared;
}

PublishedRecipe publish_recipe_bundle(CatalogStore& local, std::string_view bundle_json,
                                      std::string_view institution_id, std::string_view product_key,
                                      std::string_view recipe_key, const ScriptReachCheck& check) {
  PreparedRecipe prepared;
  try {
    prepared = parse_recipe_bundle(bundle_json, institution_id, product_key, recipe_key, check);
  } catch (const RecipeBundleError& error) {
    // Only the message survives the translation: callers see WorkflowRun and can no longer tell
    // the RecipeBundleErrorKind apart.
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun, error.what());
  }
  local.publish_recipe_row(prepared);
  // The fields are moved out only once the store has used the record; the bundle text is not
  // handed back.
  return PublishedRecipe{std::move(prepared.recipe_id),   std::move(prepared.institution_id),
                         std::move(prepared.product_key), std::move(prepared.recipe_key),
                         std::move(prepared.name),        std::move(prepared.version),
                         std::move(prepared.sha256)};
}

}  // namespace norva::catalog
