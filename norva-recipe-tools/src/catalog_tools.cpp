/*
 * Routes the recipe bundle sealed in this chat and changes the install's local recipes on request.
 * Exporting and publishing start with the same reading step, which yields either the bundle with
 * its keys or a finished answer that ends the call. Exporting then seals a routed copy, checks the
 * seal and saves it in the chat, while publishing hands the bundle and its route to the store
 * host. Deleting and unpublishing are one class with a flag, and the host reports how many rows
 * changed. Missing arguments come back as plain text for the model; failures of routing or of the
 * host leave the call as exceptions.
 */
#include "norva-recipe-tools/src/catalog_tools.hpp"

#include <fmt/format.h>

#include <variant>

#include "norva-catalog/src/bundle.hpp"
#include "norva-catalog/src/catalog_host.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/common.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-recipe-tools/src/recipe_common.hpp"
#include "norva-recipe-tools/src/tool_error.hpp"
#include "norva-recipe/src/bundle.hpp"

namespace norva::recipe_tools {

namespace {

using json::Value;

// The three tool classes pass this one name to skills(), so changing it changes the requirement of
// all four tools.
constexpr std::string_view kAuthoring = "starlark-recipe-authoring";

// What exporting and publishing read first: the chat's newest bundle, then the recipe key and the
// product key of the input; or the answer that ends the call.
struct RouteInput {
  // The members own their text, so a route does not depend on the input value or on the artifact
  // it was read from.
  std::string bundle;
  std::string recipe_key;
  // Holds kDefaultProductKey when the input names no product, so callers need no check of their
  // own.
  std::string product_key;
};
std::variant<RouteInput, std::string> read_route_input(const Value& input,
                                                       const chat::ChatContext& context,
                                                       std::string_view missing_key,
                                                       std::stop_token stop) {
  // The bundle is looked up before the arguments. A call that lacks both a bundle and a recipeKey
  // is therefore told to build the bundle first, which is the step that has to come first.
  std::optional<std::string> bundle = context.latest_artifact_text("recipe-bundle", stop);
  if (!bundle) return std::string(kNoBundleText);
  std::optional<std::string> recipe_key = text_arg(input, "recipeKey");
  // The caller supplies this wording because exporting and publishing explain the key differently.
  if (!recipe_key) return std::string(missing_key);
  // For the input {"recipeKey":"loan-disclosure-check"} the route is the bundle text,
  // "loan-disclosure-check" and "consumer-qc".
  return RouteInput{std::move(*bundle), std::move(*recipe_key),
                    text_arg(input, "productKey").value_or(std::string(kDefaultProductKey))};
}

// ---- export_recipe -----------------------------------------------------------------------------

class ExportRecipe final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return requirement_; }

  // Only recipeKey is required, as call() finds a value for the other two. The schema is one JSON
  // text split over adjacent raw strings, so a description must not contain a closing parenthesis
  // directly followed by a double quote, which would end its raw string early.
  chat::ToolDefinition definition() const override {
    return tool_definition(
        "export_recipe",
        "Route and seal the newest recipe bundle built in this chat for an institution, "
        "product and recipe key, and save the sealed export in the chat as a recipe-export "
        "artifact that can be handed on. Nothing is published and no recipe store changes.",
        R"({"type":"object","additionalProperties":false,"required":["recipeKey"],"properties":{)"
        R"("recipeKey":{"type":"string","description":"The recipe key the export is routed to."},)"
        R"("productKey":{"type":"string","description":"The product key; consumer-qc when )"
        R"(omitted."},)"
        R"("institutionId":{"type":"string","description":"The institution id; the )"
        R"(workstation's bound institution when omitted."}}})");
  }

  // Works in a fixed order: read the route, settle the institution, route and seal, check the
  // seal, save. A return or exception before the save leaves no artifact behind.
  chat::ToolOutput call(Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    auto read = read_route_input(input, context,
                                 "A recipeKey is required to export (the key the recipe is routed "
                                 "to, e.g. \"loan-disclosure-check\").",
                                 stop);
    // A string in the variant is a complete answer and not an error, so it goes back unchanged as
    // the tool's output.
    if (auto* answer = std::get_if<std::string>(&read)) return chat::ToolOutput::plain(*answer);
    // The references below point into `read`, which must stay alive and unmoved until the call
    // ends.
    const RouteInput& route = std::get<RouteInput>(read);
    const std::string& recipe_key = route.recipe_key;
    const std::string& product_key = route.product_key;
    std::optional<std::string> institution_id = text_arg(input, "institutionId");
    // The host is asked only when the input names no institution, so an export with an explicit
    // institutionId also works on a workstation that has none bound.
    if (!institution_id) {
      const std::optional<catalog::InstitutionMemoryEntry> bound =
          context.service<catalog::CatalogHost>().host_institution_memory(stop);
      if (!bound) {
        return chat::ToolOutput::plain(
            "No institution is bound to this workstation \u2014 pass institutionId, or sync a "
            "catalog first so the export can be routed to an institution.");
      }
      institution_id = bound->institution_id;
    }

    catalog::PreparedRecipe routed;
    // Only routing and sealing are wrapped. The error is rethrown with a prefix that names the
    // step, while a failure of the seal check below passes on with its own text.
    try {
      routed = catalog::parse_recipe_bundle(route.bundle, *institution_id, product_key, recipe_key);
    } catch (const std::exception& e) {
      throw RecipeToolError(fmt::format("failed to route + seal the bundle: {}", e.what()));
    }
    // Reads back the very JSON that is about to be handed out and checks its seal. A mismatch
    // throws, and that is what entitles the summary below to say "verify_hash: OK"; keep this
    // ahead of the summary and the save.
    recipe::verify_bundle_sha256(recipe::read_recipe_bundle(routed.bundle_json));
    // The artifact and the fallback reply both take this text, so the person receives the same
    // export whether or not the save works.
    const std::string pretty = chat::to_pretty_json(json::parse(routed.bundle_json));

    // The hash is cut to its first 12 characters for reading only; the artifact's "sha256"
    // reference keeps it whole.
    const std::string summary = fmt::format(
        "Routed + sealed recipe \"{}\" \u2192 {}/{}/{} (v{}).\nsha256: {} \u00b7 verify_hash: OK",
        routed.name, routed.institution_id, routed.product_key, routed.recipe_key, routed.version,
        routed.sha256.substr(0, 12));
    // The references repeat the route beside the content, taken from the routed recipe and not
    // from the input. `pretty` is copied into the bytes, so it is still intact for the fallback
    // reply after the artifact is moved away.
    chat::NewArtifact artifact{"recipe-export",
                               "application/json",
                               chat::Bytes(pretty.begin(), pretty.end()),
                               {{"recipeId", routed.recipe_id},
                                {"recipeKey", routed.recipe_key},
                                {"institutionId", routed.institution_id},
                                {"productKey", routed.product_key},
                                {"version", routed.version},
                                {"sha256", routed.sha256},
                                {"sourceName", routed.name}}};
    // A failed save does not fail the call: the sealed bundle exists by now, so the reply carries
    // it in full together with the cause, and the work is not lost.
    try {
      context.save_artifact(std::move(artifact), stop);
    } catch (const std::exception& e) {
      return chat::ToolOutput::plain(
          summary + "\nThe export could not be saved in this chat: " + chain_text(e) +
          "\nHere is the sealed bundle to copy:\n" + pretty +
          "\nGive it to the person as it is; any change "
          "breaks its seal.");
    }
    return chat::ToolOutput::plain(
        summary +
        "\nThe sealed export is saved in this chat as a recipe-export artifact; it can be handed "
        "on from there, for example in a recipe submission to support.");
  }

 private:
  chat::ToolRequirement requirement_ = skills({std::string(kAuthoring)});
};

// ---- publish_recipe ----------------------------------------------------------------------------

class PublishRecipe final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return requirement_; }

  // Has no institutionId, unlike export_recipe: publishing goes to the bound institution only.
  chat::ToolDefinition definition() const override {
    return tool_definition(
        "publish_recipe",
        "Publish the newest recipe bundle built in this chat as the active version of a recipe "
        "on this install, routed to the institution this workstation is bound to. It replaces "
        "any catalog recipe of the same key in list_recipes; nothing is sent to Norva HQ.",
        R"({"type":"object","additionalProperties":false,"required":["recipeKey"],"properties":{)"
        R"("recipeKey":{"type":"string","description":"The recipe key to publish under, in )"
        R"(kebab-case."},)"
        R"("productKey":{"type":"string","description":"The product key; consumer-qc when )"
        R"(omitted."}}})");
  }

  chat::ToolOutput call(Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    auto read = read_route_input(
        input, context,
        "A recipeKey is required to publish (kebab-case, e.g. \"loan-disclosure-check\").", stop);
    if (auto* answer = std::get_if<std::string>(&read)) return chat::ToolOutput::plain(*answer);
    const RouteInput& route = std::get<RouteInput>(read);
    // The binding is the only source of the institution here, so without one the call ends before
    // the store is touched.
    const std::optional<catalog::InstitutionMemoryEntry> bound =
        context.service<catalog::CatalogHost>().host_institution_memory(stop);
    if (!bound) {
      return chat::ToolOutput::plain(
          "No institution is bound to this workstation \u2014 sync a catalog first so the recipe "
          "can be routed to an institution.");
    }
    // The bundle goes over as it was saved, with the route beside it. An exception from the host
    // leaves the call, so the success text below is reached only after the host has returned.
    context.host->service<catalog::RecipeStoreHost>().host_publish_recipe(
        route.bundle, bound->institution_id, route.product_key, route.recipe_key, stop);
    return chat::ToolOutput::plain(fmt::format(
        "Published to {}/{}/{} as the active version. list_recipes now lists {} from this "
        "install's local recipes, and runs use this version.",
        bound->institution_id, route.product_key, route.recipe_key, route.recipe_key));
  }

 private:
  chat::ToolRequirement requirement_ = skills({std::string(kAuthoring)});
};

// ---- delete_recipe and unpublish_recipe --------------------------------------------------------

class RemoveRecipe final : public chat::Tool {
 public:
  // True makes the tool delete_recipe, false makes it unpublish_recipe. The flag picks the name,
  // the texts and the mode passed to the host.
  explicit RemoveRecipe(bool delete_rows) : delete_rows_(delete_rows) {}

  const chat::ToolRequirement& requirements() const override { return requirement_; }

  chat::ToolDefinition definition() const override {
    // Both branches take the same schema, and only the verb in the recipeKey description differs.
    if (delete_rows_) {
      return {"delete_recipe",
              "Delete a recipe from this install's local recipes: every stored version of the "
              "key in its institution and product. Recipes synced from Norva HQ are not touched. "
              "It takes effect at once.",
              remove_recipe_schema("delete")};
    }
    return {"unpublish_recipe",
            "Take a local recipe out of use on this install: its active version is deactivated "
            "and every version is kept, so publishing it again brings it back. It takes effect "
            "at once.",
            remove_recipe_schema("unpublish")};
  }

  chat::ToolOutput call(Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const std::optional<std::string> recipe_key = text_arg(input, "recipeKey");
    if (!recipe_key) {
      return chat::ToolOutput::plain(delete_rows_ ? "A recipeKey is required to delete."
                                                  : "A recipeKey is required to unpublish.");
    }
    // A missing product or institution stays missing and is passed on as such. No default product
    // is filled in here, so a removal is never narrowed to "consumer-qc" without the caller asking
    // for it.
    const std::optional<std::string> product_key = text_arg(input, "productKey");
    const std::optional<std::string> institution_id = text_arg(input, "institutionId");
    // The string views point into the optionals above, which outlive this blocking call. The
    // result is the number of rows removed or deactivated.
    const uint32_t changed = context.host->service<catalog::RecipeStoreHost>().host_remove_recipe(
        *recipe_key, product_key ? std::optional<std::string_view>(*product_key) : std::nullopt,
        institution_id ? std::optional<std::string_view>(*institution_id) : std::nullopt,
        delete_rows_, stop);
    if (delete_rows_) {
      // Zero changed rows is an ordinary answer, not an exception, so the model can tell the
      // person that the key was not found.
      if (changed == 0)
        return chat::ToolOutput::plain(
            fmt::format("No recipe \"{}\" found to delete.", *recipe_key));
      return chat::ToolOutput::plain(
          fmt::format("Deleted recipe \"{}\" from the local catalog ({} version(s) removed).",
                      *recipe_key, changed));
    }
    // Zero here means that no active version was found; the recipe may still have stored versions
    // that are inactive.
    if (changed == 0)
      return chat::ToolOutput::plain(
          fmt::format("No active recipe \"{}\" found to unpublish.", *recipe_key));
    return chat::ToolOutput::plain(fmt::format(
        "Unpublished recipe \"{}\" \u2014 deactivated (rows kept). Re-publish to reactivate.",
        *recipe_key));
  }

 private:
  // Set once in the constructor; definition() and call() must read the same flag, or the tool
  // would announce one action and do the other.
  bool delete_rows_;
  chat::ToolRequirement requirement_ = skills({std::string(kAuthoring)});
};

}  // namespace

// Parses the fixed part afresh on each call and then adds the one text that depends on the verb,
// so callers own the value and may change it.
Value remove_recipe_schema(std::string_view verb) {
  Value schema = json::parse(
      R"({"type":"object","additionalProperties":false,"required":["recipeKey"],"properties":{)"
      R"("recipeKey":{"type":"string"},)"
      R"("productKey":{"type":"string","description":"Narrows the key to one product; needed )"
      R"(when the key is stored for several."},)"
      R"("institutionId":{"type":"string","description":"Narrows the key to one institution; )"
      R"(needed when the key is stored for several."}}})");
  // The parsed schema has no description for recipeKey, so this assignment adds it. The verb
  // "delete" gives "The recipe key to delete (from list_recipes)."
  schema["properties"]["recipeKey"]["description"] =
      fmt::format("The recipe key to {} (from list_recipes).", verb);
  return schema;
}

// The variant is ignored by all four makers: each variant gets the same tool.
chat::ToolHandle make_export_recipe(chat::ToolVariant) { return std::make_shared<ExportRecipe>(); }
chat::ToolHandle make_publish_recipe(chat::ToolVariant) {
  return std::make_shared<PublishRecipe>();
}
// True selects removal of the stored versions; the maker below passes false, which keeps them.
chat::ToolHandle make_delete_recipe(chat::ToolVariant) {
  return std::make_shared<RemoveRecipe>(true);
}
chat::ToolHandle make_unpublish_recipe(chat::ToolVariant) {
  return std::make_shared<RemoveRecipe>(false);
}

}  // namespace norva::recipe_tools
