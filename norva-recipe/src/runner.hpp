// The two bundle runners: run_recipe_bundle runs a declarative bundle's steps, one after another,
// with the recipe tools; run_recipe_bundle_dalvo prepares a script bundle for the script run.
//
// Both read the bundle and verify its seal first (the seal is an integrity check, not trust),
// and give the tools a copy of the caller's run context whose specs and model choice are the
// bundle's. A run keeps nothing between calls; artifacts saved by steps before a failure stay in
// the notebook.
//
// Threads: each call runs on the caller's thread and blocks it while each tool and each save
// completes; steps never run in parallel. The runners hold no lock; tools and the host lock what
// they need.
//
// Errors: the first failure ends the run and propagates unchanged: RecipeError for the bundle,
// its seal, its mode, an unknown tool or a step reference; the tools' and the host's own errors.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-json/src/value.hpp"
#include "norva-recipe/src/records.hpp"
#include "norva-recipe/src/tool.hpp"

namespace norva::chat {
class ChatHost;
}  // namespace norva::chat
namespace norva::sdk {
class NorvaKit;
}  // namespace norva::sdk

namespace norva::recipe {

// A finished step (they are kept in step order): id, tool, output name, the id of the artifact
// stored for it, and what its tool returned.
struct RecipeStepResult {
  std::string id;
  std::string tool;
  std::string output;
  std::string artifact_id;
  json::Value value;
};

// What a script run produced: the artifacts it saved (id, type) in order, and its result value.
struct ScriptRunResult {
  std::vector<std::pair<std::string, std::string>> artifacts;
  std::optional<json::Value> value;
};

// The run context the tools of `bundle` get: a copy of `run` with the bundle's specs and its
// model choice (unset without `config`).
RecipeRunContext bundle_run_context(const RecipeRunContext& run, const RecipeBundle& bundle);

// Runs a declarative bundle in the run context's artifact notebook. Every step's tool is checked
// against `tools` before the first step runs ("unknown tool: {}"); each step's input is resolved
// (step_ref.hpp), its tool run, its output saved as an artifact named by the step's `output` with
// the metadata construct, recipeId, stepId and, when the context has a run id, run_id. A bundle
// whose mode is exactly "starlark" is refused after its seal was verified.
std::vector<RecipeStepResult> run_recipe_bundle(std::string_view bundle_text, chat::ChatHost& host,
                                                const RecipeRunContext& run,
                                                const RecipeTools& tools,
                                                std::stop_token stop = {});

// Checks a script bundle ("not a starlark recipe bundle (mode = {})", "starlark recipe bundle has
// no script"), reports its capabilities through the gate as "recipe {name}", and hands the script
// to the script run, which this addon does not have yet: it then fails with RecipeError NotBuilt
// "the recipe vocabulary is not built into this addon yet".
ScriptRunResult run_recipe_bundle_dalvo(std::shared_ptr<chat::ChatHost> host,
                                        std::string_view bundle_text, const RecipeRunContext& run,
                                        std::stop_token stop = {});

// The script runner of a kit: runs a script bundle's text with a host and a run context. The
// script run sits above this component; whoever opens the kit installs it (the addon does).
using ScriptRunner = std::function<ScriptRunResult(
    std::shared_ptr<chat::ChatHost> host, std::string_view bundle_text, const RecipeRunContext& run,
    std::stop_token stop)>;

// Sets the kit's script runner; a later call replaces it. Any thread.
void install_script_runner(const sdk::NorvaKit& kit, ScriptRunner runner);

// Runs a script bundle with the kit's script runner, or with run_recipe_bundle_dalvo above (its
// not-built answer) when none is installed.
ScriptRunResult run_script_bundle(const sdk::NorvaKit& kit, std::shared_ptr<chat::ChatHost> host,
                                  std::string_view bundle_text, const RecipeRunContext& run,
                                  std::stop_token stop = {});

}  // namespace norva::recipe
