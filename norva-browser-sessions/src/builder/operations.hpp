// The automation builder's recipe operations: saving a tested draft as a new catalog recipe or as
// a new version of one, reading a catalog recipe back for the builder, its header declarations,
// and asking for a repair of a draft whose test run failed.
//
//   PublishedRecipe saved = save_recipe(kit, {script, name, "member-lookup"});
//
// Threads: any thread that may block (catalog reads, a model call). Errors: the kit error
// Automation with a ready text; RecipeNotFound for an unknown key; catalog and store errors as
// the catalog gives them.
#pragma once

#include <optional>
#include <string>

#include "norva-browser-sessions/src/records.hpp"
#include "norva-browser-sessions/src/repair/repair_flow.hpp"
#include "norva-catalog/src/records.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::browser_sessions {

// The refusal of a recipe that names no browser hosts.
inline constexpr const char* kNeedsDomains =
    "a browser recipe needs DOMAINS (or CONNECTORS[\"browser\"][\"domains\"])";

// A recipe key trimmed of white space around it; Automation "a recipe key is lowercase letters,
// digits and '-'" unless what is left is a non-empty run of a-z, 0-9 and '-'.
std::string checked_recipe_key(std::string_view key);

// browser.saveRecipe: a tested draft with browser hosts, under a key no active recipe has,
// published under "*ALL" and "*ALL".
catalog::PublishedRecipe save_recipe(sdk::NorvaKit& kit, const SaveRecipe& request);

// browser.saveRecipeEdit: a tested draft under a version after `baseVersion` (an entry "Edited
// in the automation builder" added when its CHANGELOG still names the base or nothing), that
// neither store holds yet, published under the caller's scope.
catalog::PublishedRecipe save_recipe_edit(sdk::NorvaKit& kit, const SaveEdit& request);

// browser.openRecipe: the catalog recipe with its editable recording, or why there is none; its
// JSON text (SavedRecipe).
std::string open_recipe(sdk::NorvaKit& kit, const RecipeRef& request);

// browser.recipeDeclarations: the recipe's header declarations as JSON text, "null" when its
// bundle holds no script text.
std::string recipe_declarations(sdk::NorvaKit& kit, const RecipeRef& request);

// browser.testRun: the draft run once in a new test notebook of the builder-runs folder as a
// workflow run of "builder-test"; its JSON text (RecipeTestRun). A failing run is reported, not
// thrown; a passing one makes the exact text saveable. A run row that cannot be recorded passes
// as the notebook's NotebookDbError, which the family's table makes the kit error Store.
std::string test_run(sdk::NorvaKit& kit, const TestRun& request);

// browser.proposeBuilderFix: the repair of the draft (recipe key "draft").
RepairProposal propose_builder_fix(sdk::NorvaKit& kit, const BuilderFix& request);

}  // namespace norva::browser_sessions
