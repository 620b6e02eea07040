/*
 * Gives the chat a fixed table that pairs each tool name with the function that makes the tool.
 * Tools built from per-assistant or per-turn data, such as run_recipe and set_theme, are not in
 * it, because their factories take recipe keys or theme callbacks.
 */
#include "norva-recipe-tools/src/tools.hpp"

#include "norva-recipe-tools/src/build_bundle.hpp"
#include "norva-recipe-tools/src/catalog_tools.hpp"
#include "norva-recipe-tools/src/group_run.hpp"
#include "norva-recipe-tools/src/image_tools.hpp"
#include "norva-recipe-tools/src/interface_tools.hpp"
#include "norva-recipe-tools/src/list_recipes.hpp"
#include "norva-recipe-tools/src/run_bundle.hpp"

namespace norva::recipe_tools {

namespace {

// A namespace-scope constant lives as long as the program, so the list that recipe_tools() returns
// can refer to it without owning it.
constexpr chat::ToolEntry kTools[] = {
    // Recipes.
    {"list_recipes", make_list_recipes},
    {"run_recipe_on_group", make_run_recipe_on_group},
    {"build_starlark_bundle", make_build_starlark_bundle},
    {"run_starlark_bundle", make_run_starlark_bundle},
    {"export_recipe", make_export_recipe},
    {"publish_recipe", make_publish_recipe},
    {"delete_recipe", make_delete_recipe},
    {"unpublish_recipe", make_unpublish_recipe},
    // Images.
    {"set_image_defaults", make_set_image_defaults},
    {"generate_image", make_generate_image},
    // The guide's interface tools.
    {"highlight_ui", make_highlight_ui},
    {"file_support_ticket", make_file_support_ticket},
};

}  // namespace

chat::ToolList recipe_tools() noexcept { return kTools; }

}  // namespace norva::recipe_tools
