// The host's recipe runs (recipe_check::RecipeRunHost) through the recipe runner that is
// installed into the kit (workspace_runs.hpp), and how the host makes a run's request.
#include <utility>

#include "norva-chat-host/src/host_errors.hpp"
#include "norva-chat-host/src/host_internal.hpp"
#include "norva-chat-host/src/host_parts.hpp"
#include "norva-chat-host/src/workspace_runs.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-recipe-check/src/run_host.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::chat_host {

using dispatch::with_translated_errors;

namespace {

// Keeps no state of its own: both operations build a request with make_recipe_run_request and pass
// it to run_recipe with the kit and scope from HostPart. HostPart is a private base, so code
// holding the interface cannot reach those references.
class KitRecipeRunHost final : public recipe_check::RecipeRunHost, HostPart {
 public:
  using HostPart::HostPart;

  recipe_check::RecipeRunOutcome host_run_recipe(std::string_view notebook_id,
                                                 std::string_view recipe_key,
                                                 std::optional<std::string_view> institution_id,
                                                 std::optional<std::string_view> product_key,
                                                 const json::Value& inputs,
                                                 std::stop_token stop) override;
  recipe_check::RecipeRunOutcome host_run_recipe_with_values(std::string_view notebook_id,
                                                             std::string_view recipe_key,
                                                             json::Value submitted,
                                                             std::stop_token stop) override;
};

// The kit's recipe runner, when one is installed.
struct RecipeRunnerSlot {
  Mutex mutex;
  // Guarded while it is replaced or copied; the mutex is not held while a runner runs.
  RecipeRunner runner GUARDED_BY(mutex);
};

// Copies the installed runner under the slot's mutex and calls the copy once the lock is released.
// A long run therefore holds up neither another run nor install_recipe_runner, and a replacement
// leaves a run in progress on the runner it started with.
recipe_check::RecipeRunOutcome run_recipe(
    const std::shared_ptr<sdk::NorvaKit>& kit,
    const std::shared_ptr<const chat::ConversationScope>& scope, RecipeRunRequest request,
    std::stop_token stop) {
  RecipeRunner runner;
  {
    RecipeRunnerSlot& slot = kit->slot<RecipeRunnerSlot>();
    const MutexLock lock(slot.mutex);
    runner = slot.runner;
  }
  // An empty copy means none is installed. The check stands outside the translation below, so
  // not_built's error does not pass through translate_host_errors.
  if (!runner) not_built("the recipe runner");
  return with_translated_errors(translate_host_errors, [&] {
    // Moves the request and the stop token out of the captured variables, so this callback is good
    // for one call only.
    return runner(kit, scope, std::move(request), std::move(stop));
  });
}

}  // namespace

// Replaces whatever runner the slot held; installing an empty one puts the kit back to having
// none.
void install_recipe_runner(const sdk::NorvaKit& kit, RecipeRunner runner) {
  RecipeRunnerSlot& slot = kit.slot<RecipeRunnerSlot>();
  const MutexLock lock(slot.mutex);
  slot.runner = std::move(runner);
}

RecipeRunRequest make_recipe_run_request(const chat::ConversationScope* scope,
                                         std::string_view notebook_id, std::string_view recipe_key,
                                         std::optional<std::string_view> institution_id,
                                         std::optional<std::string_view> product_key,
                                         std::optional<json::Value> params, platform::Env& env) {
  // Comes first, so a notebook that the scope refuses uses up no run id.
  chat::check_notebook_scope(scope, notebook_id);
  RecipeRunRequest request;
  request.run_id = env.new_uuid();
  request.notebook_id = std::string(notebook_id);
  request.recipe_key = std::string(recipe_key);
  // An absent id stays absent, while a present but empty one becomes an empty string, so the
  // runner can tell the two apart.
  if (institution_id) request.institution_id = std::string(*institution_id);
  if (product_key) request.product_key = std::string(*product_key);
  request.params = std::move(params);
  return request;
}

recipe_check::RecipeRunOutcome KitRecipeRunHost::host_run_recipe(
    std::string_view notebook_id, std::string_view recipe_key,
    std::optional<std::string_view> institution_id, std::optional<std::string_view> product_key,
    const json::Value&, std::stop_token stop) {
  // The caller's inputs are not used and params stays unset. The request is built as an argument,
  // so the scope check comes before the runner is looked up.
  return run_recipe(kit_, scope_,
                    make_recipe_run_request(scope_.get(), notebook_id, recipe_key, institution_id,
                                            product_key, std::nullopt, kit_->env()),
                    std::move(stop));
}

recipe_check::RecipeRunOutcome KitRecipeRunHost::host_run_recipe_with_values(
    std::string_view notebook_id, std::string_view recipe_key, json::Value submitted,
    std::stop_token stop) {
  // The submitted values travel as the request's params; institution and product stay unset.
  return run_recipe(kit_, scope_,
                    make_recipe_run_request(scope_.get(), notebook_id, recipe_key, std::nullopt,
                                            std::nullopt, std::move(submitted), kit_->env()),
                    std::move(stop));
}

void serve_recipe_runs(KitChatHost& host) {
  host.provide<recipe_check::RecipeRunHost>(std::make_shared<KitRecipeRunHost>(host));
}

}  // namespace norva::chat_host
