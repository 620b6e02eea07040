// The recipe run: one recipe in one notebook, with a record of it.
//
// execute_recipe finds the bundle to use among the active recipes (local store and catalog),
// makes sure this build supports it, opens a workflow-run row in the notebook, and runs the
// bundle, declarative steps or a script, billing each model call to both notebook and run. It
// emits workflow events along the way and ends the run row "completed", "cancelled" or
// "error". `runs.executeRecipe`, the host's recipe runs and the work queue share it.
//
// Before the row exists nothing is recorded and no event is emitted: a failure to pick the
// recipe, a reached token ceiling, a bundle this build cannot read and a notebook that does not
// resolve are returned as kit errors. Once the row is running, a failure of the runner is
// classified (accounting.hpp): the person's Exit ends the run "cancelled" with a cancelled
// result; anything else ends it "error" with an Error event and the classified kit error. When
// the row cannot be set "completed", the run sets it "error" (best effort), emits Error and
// returns the store's kit error.
//
// Threads: the run blocks its caller's thread for its whole length. It holds the kit's state
// lock only while it reads the recipe lists and the notebook's summary, never across a tool call
// or a store write; it starts no parallel work. When the call returns, all that is left of the
// run is its row, whatever artifacts the recipe saved, and the notebook's usage records.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-catalog-store/src/rows.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"
#include "norva-recipe-check/src/run_host.hpp"
#include "norva-recipe/src/events.hpp"
#include "norva-recipe/src/outputs.hpp"
#include "norva-recipe/src/records.hpp"
#include "norva-recipe/src/tool.hpp"

namespace norva::sdk {
class NorvaKit;
}  // namespace norva::sdk
namespace norva::chat {
class ChatHost;
struct RecipeRunSettings;
}  // namespace norva::chat
namespace norva::inference {
class UsageMeter;
}  // namespace norva::inference

namespace norva::recipe {

// The parameters of one run (of `runs.executeRecipe`): the new run's id, chosen by the caller,
// the notebook, the recipe key, the recipe's parameters, and the institution and product that
// narrow the choice of bundle.
struct ExecuteRecipeParams {
  std::string run_id;
  std::string notebook_id;
  std::string recipe_key;
  std::map<std::string, json::Value> params;  // the recipe's parameters by name
  std::optional<std::string> institution_id;
  std::optional<std::string> product_key;
};
const json::RecordDesc& record_desc(const ExecuteRecipeParams*);

// What a run that did not fail returns. `result` is the recorded result of a script recipe.
struct RecipeRunResult {
  std::string run_id;
  std::string recipe_key;
  ModelUsageLedger usage;
  bool cancelled = false;
  std::vector<RecipeRunOutput> outputs;
  std::optional<json::Value> result;
};

// The JSON text: runId, recipeKey, completedSteps (the number of outputs), usage, cancelled,
// outputs, and result when there is one, in this order.
std::string recipe_run_result_json(const RecipeRunResult& result);

// Makes the host a run hands its runner and tools: the kit's host paired with the run's usage
// meter, so that every model call made through it is charged to the notebook and the run.
using RunHostMaker =
    std::function<std::shared_ptr<chat::ChatHost>(std::shared_ptr<inference::UsageMeter>)>;

// What a run is given besides the kit, the request and the event sink.
struct RecipeRunSetup {
  RunHostMaker make_host;
  // The tools a declarative step may name; null: the built-in tools.
  const RecipeTools* tools = nullptr;
  std::stop_token stop;
};

// Runs the request's recipe to its end. A store failure while picking the recipe passes as the
// catalog's CatalogStoreError, and one while recording the run row as the notebook's
// NotebookDbError: the runs family's table, and the chat host's runner, make them the kit errors
// Catalog ("catalog error: {}") and Store ("notebook store error: {}").
RecipeRunResult execute_recipe(const std::shared_ptr<sdk::NorvaKit>& kit,
                               const ExecuteRecipeParams& request, const WorkflowEventSink& events,
                               const RecipeRunSetup& setup);

// The run context of a run in `notebook_id` (which it reads and whose artifacts it reads and
// writes) under the run settings: the grants it recognises, the connectors granted send and
// mutate, the corroboration flags, the parameters when `params` is an object, and a conversation
// that starts from the sealed prompt.
RecipeRunContext recipe_run_context(std::string notebook_id, std::optional<std::string> name,
                                    std::optional<std::string> run_id,
                                    const std::optional<json::Value>& params,
                                    const recipe_check::RecipeRunSettings& settings);

// The slot that runs `recipe_key`: picked among the local slots first, then among the catalog's.
// Throws RecipeNotFound when neither has one, and pick_recipe_slot's ambiguity error.
catalog::CatalogRecipe resolve_recipe(std::vector<catalog::CatalogRecipe> local,
                                      std::vector<catalog::CatalogRecipe> catalog,
                                      std::string_view recipe_key,
                                      std::optional<std::string_view> institution_id,
                                      std::optional<std::string_view> product_key);

// Among the slots of `recipe_key` that match the institution and the product when they are given
// (a slot's "*ALL" matches any), the most specific (2 for an institution, plus 1 for a product
// other than "*ALL"); none when no slot matches. A tie at the top throws WorkflowRun, with a
// text that names the key as ambiguous and asks for institution_id/product_key.
std::optional<catalog::CatalogRecipe> pick_recipe_slot(
    std::vector<catalog::CatalogRecipe> slots, std::string_view recipe_key,
    std::optional<std::string_view> institution_id, std::optional<std::string_view> product_key);

}  // namespace norva::recipe
