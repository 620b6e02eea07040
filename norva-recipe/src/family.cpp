/*
 * Runs one recipe for a streamed call and publishes the method table of the `runs` family. The
 * handler parses the parameters, prepares a host factory on the call's kit, picks an event sink
 * and returns the run's result as JSON. Exceptions are not caught in the handler; the table's
 * translate entry maps catalog and notebook store errors to kit error kinds.
 */
#include "norva-recipe/src/family.hpp"

#include <memory>

#include "norva-catalog-store/src/error.hpp"
#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-dispatch/src/error_translation.hpp"
#include "norva-json/src/record.hpp"
#include "norva-notebook-file/src/error.hpp"
#include "norva-recipe/src/events.hpp"
#include "norva-recipe/src/run.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-work-queue/src/family.hpp"

namespace norva::recipe {

namespace {

// ExecuteRecipeParams -> RecipeRunResult; events: the run's workflow events.
std::string runs_execute_recipe(dispatch::Call& call) {
  const auto request = json::parse_params<ExecuteRecipeParams>(call.params);
  // The call's kit outlives the call, and the run ends within it: the run's hosts borrow it.
  const std::shared_ptr<sdk::NorvaKit> kit(std::shared_ptr<sdk::NorvaKit>(), &call.kit);
  RecipeRunSetup setup;
  // Captures `kit` by reference, so the factory must not be called after this function returns.
  // The null last argument means the host has no conversation scope.
  setup.make_host = [&kit](std::shared_ptr<inference::UsageMeter> meter) {
    return chat_host::make_kit_host(kit, std::move(meter), nullptr);
  };
  // A call without an event stream still runs; its events are dropped.
  const WorkflowEventSink events =
      call.events != nullptr ? streaming_event_sink(*call.events) : silent_event_sink();
  return recipe_run_result_json(execute_recipe(kit, request, events, setup));
}

constexpr dispatch::Method kStream[] = {
    {"runs.executeRecipe", runs_execute_recipe},
};

}  // namespace

const dispatch::FamilyTable kRunsFamily{
    .name = "runs",
    .json = work_queue::kRunsMethods,
    .stream = kStream,
    .translate = dispatch::translate_errors<
        dispatch::Wraps<catalog::CatalogStoreError, sdk::SdkErrorKind::Catalog>,
        dispatch::Wraps<notebook_file::NotebookDbError, sdk::SdkErrorKind::Store>>};

}  // namespace norva::recipe
