/*
 * Turns loosely typed JSON and constant text into the typed values the recipe tools work with.
 * list_install_recipes asks the catalog host anew on each call and maps its entries through
 * member_text, while tool_definition and skills wrap constant facts for the chat layer. No state
 * is kept between calls.
 */
#include "norva-recipe-tools/src/recipe_common.hpp"

#include "norva-catalog/src/catalog_host.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"

namespace norva::recipe_tools {

namespace {

// A missing member and one that is not a string both give an empty string, so an incomplete entry
// does not end the listing, and callers cannot tell absent from empty.
std::string member_text(const json::Value& entry, std::string_view key) {
  const json::Value* value = entry.find(key);
  const json::String* text = value ? value->as_string() : nullptr;
  return text ? text->str() : std::string();
}

}  // namespace

std::vector<InstallRecipe> list_install_recipes(const chat::ChatContext& context,
                                                std::stop_token stop) {
  std::vector<InstallRecipe> recipes;
  for (const json::Value& entry :
       context.service<catalog::CatalogHost>().host_list_recipes(std::move(stop))) {
    recipes.push_back(InstallRecipe{
        member_text(entry, "recipeKey"), member_text(entry, "name"), member_text(entry, "version"),
        member_text(entry, "institutionId"), member_text(entry, "productKey")});
  }
  return recipes;
}

std::string_view field_type_hints() noexcept {
  return "vin \u2014 17-character vehicle identification number; excludes the letters I, O and "
         "Q; money \u2014 a currency amount as printed, e.g. $15,696.02; percent \u2014 a rate as "
         "printed, e.g. 10.60%; zip \u2014 a 5- or 9-digit US ZIP code; state \u2014 a "
         "two-letter US state code";
}

std::optional<std::string> text_arg(const json::Value& input, std::string_view key) {
  const json::Value* value = input.find(key);
  const json::String* text = value ? value->as_string() : nullptr;
  // The blank test comes before trimming, so a returned text is not empty: "  a " gives "a", while
  // "   " gives none.
  if (!text || json::is_blank(*text)) return std::nullopt;
  return std::string(json::trim_unicode(*text));
}

chat::ToolDefinition tool_definition(std::string_view name, std::string description,
                                     std::string_view schema) {
  return chat::ToolDefinition{std::string(name), std::move(description), json::parse(schema)};
}

chat::ToolRequirement skills(std::vector<std::string> names) {
  return chat::AgentsRequirement{std::move(names), {}};
}

}  // namespace norva::recipe_tools
