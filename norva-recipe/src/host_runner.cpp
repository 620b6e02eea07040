/*
 * Connects the chat host and the import intake to the recipe runner. Both installed callbacks end
 * in run_host_recipe, which turns the request into ExecuteRecipeParams, runs execute_recipe with a
 * silent sink and returns the result as a JSON value. The chat host supplies a kit, a conversation
 * scope and a stop token; the intake callback lends its kit and passes a null scope and an empty
 * stop token, so a stop can never be requested through it.
 */
#include "norva-recipe/src/host_runner.hpp"

#include <memory>
#include <utility>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-host/src/workspace_runs.hpp"
#include "norva-dispatch/src/error_translation.hpp"
#include "norva-import-zones/src/intake.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-recipe/src/family.hpp"
#include "norva-recipe/src/run.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::recipe {

namespace {

json::Value run_host_recipe(const std::shared_ptr<sdk::NorvaKit>& run_kit,
                            const std::shared_ptr<const chat::ConversationScope>& scope,
                            chat_host::RecipeRunRequest request, std::stop_token stop) {
  // The model's parameters count only as an object, as a caller's do.
  std::map<std::string, json::Value> values;
  // Absent parameters, or a value such as an array, leave `values` empty and the run goes ahead
  // without parameters.
  if (request.params && request.params->is_object()) {
    for (const json::Member& m : *request.params->as_object()) {
      values.insert_or_assign(m.first.str(), m.second);
    }
  }
  // The initialisers are positional, so their order must follow the fields of ExecuteRecipeParams.
  // The request's members are moved from here and must not be read afterwards.
  const ExecuteRecipeParams params{
      std::move(request.run_id), std::move(request.notebook_id),    std::move(request.recipe_key),
      std::move(values),         std::move(request.institution_id), std::move(request.product_key)};
  RecipeRunSetup setup;
  // Holds references to this function's arguments, which is enough because execute_recipe is
  // called before they go out of scope.
  setup.make_host = [&run_kit, &scope](std::shared_ptr<inference::UsageMeter> meter) {
    return chat_host::make_kit_host(run_kit, std::move(meter), scope);
  };
  setup.stop = std::move(stop);
  // The run's errors reach the chat host as the runs family's table makes them.
  const RecipeRunResult result = dispatch::with_translated_errors(kRunsFamily.translate, [&] {
    return execute_recipe(run_kit, params, silent_event_sink(), setup);
  });
  // Goes through the record's JSON text and back, so the host receives the same form that the
  // streamed method answers.
  return json::parse(recipe_run_result_json(result));
}

}  // namespace

void install_host_recipe_runner(const sdk::NorvaKit& kit) {
  chat_host::install_recipe_runner(kit, run_host_recipe);
  // Intake runs: the same runner on the kit itself, with no conversation scope.
  import_zones::set_intake_recipe_runner(
      kit, [](sdk::NorvaKit& run_kit, const import_zones::IntakeRunRequest& request) {
        // Shares ownership with an empty pointer, so `borrowed` points at the kit without owning
        // it and never deletes it. The kit must therefore outlive the run.
        const std::shared_ptr<sdk::NorvaKit> borrowed(std::shared_ptr<sdk::NorvaKit>(), &run_kit);
        return run_host_recipe(borrowed, nullptr,
                               {.run_id = request.run_id,
                                .notebook_id = request.notebook_id,
                                .recipe_key = request.recipe_key,
                                .institution_id = std::nullopt,
                                .product_key = request.product_key,
                                .params = request.params},
                               {});
      });
}

}  // namespace norva::recipe
