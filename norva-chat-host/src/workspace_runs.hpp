// The run request that the host hands to the recipe runner, and how the host makes it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-chat/src/context/host_records.hpp"
#include "norva-json/src/value.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-recipe-check/src/run_host.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_host {

// One recipe run: a fresh run id, the notebook it runs in, the recipe, the optional institution
// and product that scope it, and the optional input values.
struct RecipeRunRequest {
  std::string run_id;
  std::string notebook_id;
  std::string recipe_key;
  std::optional<std::string> institution_id;
  std::optional<std::string> product_key;
  std::optional<json::Value> params;
};

// Checks `notebook_id` against the conversation's scope (HostError OutOfScope, before anything
// else), then makes the request with a new run id from `env` (a version-4 UUID).
RecipeRunRequest make_recipe_run_request(const chat::ConversationScope* scope,
                                         std::string_view notebook_id, std::string_view recipe_key,
                                         std::optional<std::string_view> institution_id,
                                         std::optional<std::string_view> product_key,
                                         std::optional<json::Value> params, platform::Env& env);

// Runs one request for the host's two recipe runs (host_recipe_runs.cpp), in the conversation's
// scope and without events, and answers the run's result. The recipe runner's component sits above
// the host: it is installed per kit by whoever opens the kit (the addon does), and a kit without
// one answers that the recipe runner is not built in.
using RecipeRunner = std::function<recipe_check::RecipeRunOutcome(
    const std::shared_ptr<sdk::NorvaKit>& kit,
    const std::shared_ptr<const chat::ConversationScope>& scope, RecipeRunRequest request,
    std::stop_token stop)>;

// Sets the kit's recipe runner; a later call replaces it.
void install_recipe_runner(const sdk::NorvaKit& kit, RecipeRunner runner);

}  // namespace norva::chat_host
