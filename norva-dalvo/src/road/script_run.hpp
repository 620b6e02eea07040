// How a recipe in script mode gets run: given its bundle (or just a script) and a run context,
// it produces the script's result.
//
// Anything that can be checked up front is checked before the script starts: the bundle and its
// seal, its mode and script, the capability reports, the script's header, the reach check, the
// parameters (after prefill), the context roles and the declared connectors. Nothing of the script
// runs until all of them pass; the first failure ends the run with one message. Then the evaluation
// task (evaluation.hpp) runs the script.
//
// Threads: a run blocks its caller's thread. First the reach check, then the evaluation, each as
// a task of its own on the blocking pool (dispatch::run_blocking); the caller must therefore be
// a thread that may wait for that pool (never one of its threads, never the JavaScript thread).
// Host calls ahead of the evaluation happen on the caller's thread. Runs may overlap: each keeps
// copies of its own, and what they share of the run context is read-only. A requested stop
// token ends the evaluation at its next step.
//
// Errors: DalvoError with the road's own texts ("not a starlark recipe bundle (mode = {})",
// "starlark recipe bundle has no script", "recipe check task failed: {}", the bound-role, missing
// role and connector texts, "starlark recipe task failed: {}"); the failing step's own error
// unchanged (the bundle reader and seal, the header and reach checks, the parameter binding, the
// host, the role binding, the evaluation). The capability checks only report, on standard error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "norva-dalvo/src/prelude.hpp"
#include "norva-recipe/src/records.hpp"
#include "norva-recipe/src/runner.hpp"
#include "norva-starlark/src/interpreter.hpp"

namespace norva::chat {
class ChatHost;
}  // namespace norva::chat

namespace norva::dalvo {

// What a run is given besides the host, the script and the run context.
struct ScriptRunOptions {
  // The connectors offered to the run, in their order; installed_prelude_connectors() when none.
  std::optional<std::vector<PreludeConnector>> connectors;
  // The evaluation's limits; default_script_limits() when none.
  std::optional<starlark::Limits> limits;
  // The artifact bytes the run may write; kMaxRunArtifactBytes when none.
  std::optional<uint64_t> max_artifact_bytes;
};

// Runs a recipe bundle whose mode is "starlark" (the recipe runner's script runner).
recipe::ScriptRunResult run_recipe_bundle_dalvo(std::shared_ptr<chat::ChatHost> host,
                                                std::string_view bundle_text,
                                                const recipe::RecipeRunContext& run,
                                                std::stop_token stop = {},
                                                const ScriptRunOptions& options = {});

// Runs a script text with a run context.
recipe::ScriptRunResult run_dalvo_script(std::shared_ptr<chat::ChatHost> host,
                                         std::string_view script,
                                         const recipe::RecipeRunContext& run,
                                         std::stop_token stop = {},
                                         const ScriptRunOptions& options = {});

}  // namespace norva::dalvo
