/*
 * Answers with a text listing of the install's recipes. The tool's call fetches the entries from
 * the host and hands them to recipe_list_text(), which only formats them and so can be used
 * without a host.
 */
#include "norva-recipe-tools/src/list_recipes.hpp"

#include <fmt/format.h>

namespace norva::recipe_tools {

namespace {

class ListRecipes final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return requirement_; }

  chat::ToolDefinition definition() const override {
    return tool_definition(
        "list_recipes",
        "List the recipes available on this install: each recipe's key, name, version and "
        "product, with the recipe:// address under which read_artifact shows its bundle. Use the "
        "exact recipe key from this list when running or reading a recipe.",
        R"({"type":"object","properties":{},"additionalProperties":false})");
  }

  chat::ToolOutput call(json::Value, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    // The stop token goes to the listing, the one step here that depends on the host. A failure
    // there is not caught, so it leaves this call and no partial list is returned.
    return chat::ToolOutput::plain(recipe_list_text(list_install_recipes(context, stop)));
  }

 private:
  chat::ToolRequirement requirement_ =
      skills({"profile:group-recipe-v2", "starlark-recipe-authoring"});
};

}  // namespace

std::string recipe_list_text(const std::vector<InstallRecipe>& recipes) {
  if (recipes.empty()) return "No recipes are available on this install.";
  std::string out = fmt::format("{} recipe(s) available:\n", recipes.size());
  for (const InstallRecipe& r : recipes) {
    // The key is passed twice: once as the name to run the recipe by, once inside the address to
    // read it by, so the two cannot differ.
    out += fmt::format("  \u2022 {} \u2014 \"{}\" v{} (product {}) \u2014 read: recipe://{}\n",
                       r.recipe_key, r.name, r.version, r.product_key, r.recipe_key);
  }
  return out;
}

chat::ToolHandle make_list_recipes(chat::ToolVariant) { return std::make_shared<ListRecipes>(); }

}  // namespace norva::recipe_tools
