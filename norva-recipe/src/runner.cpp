/*
 * Turns a sealed recipe bundle into finished steps or a script run. Each of the two bundle runners
 * parses the text and verifies its seal first, then branches on the mode: the declarative one
 * matches all tools, then resolves, runs and saves step by step; the script one checks the bundle
 * and reports its capabilities. Values flow between steps through a map of outputs that lives for
 * one call. The state kept between calls is the kit's script runner, held in a slot behind a
 * mutex.
 */
#include "norva-recipe/src/runner.hpp"

#include <fmt/format.h>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-recipe/src/bundle.hpp"
#include "norva-recipe/src/errors.hpp"
#include "norva-recipe/src/outputs.hpp"
#include "norva-recipe/src/run_gate.hpp"
#include "norva-recipe/src/step_ref.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::recipe {

namespace {

// Compared exactly. run_recipe_bundle refuses this mode and run_recipe_bundle_dalvo demands it, so
// no bundle gets past the mode check of both.
constexpr std::string_view kScriptMode = "starlark";

// Shared by both runners, so a broken seal is reported before any complaint about mode, tools or
// script.
RecipeBundle read_sealed_bundle(std::string_view text) {
  RecipeBundle bundle = read_recipe_bundle(text);
  verify_bundle_sha256(bundle);
  return bundle;
}

chat::Bytes text_bytes(std::string_view text) { return chat::Bytes(text.begin(), text.end()); }

// The kit's script runner, when one is installed.
struct ScriptRunnerSlot {
  // Guards replacing `runner` against a run that is copying it on another thread.
  Mutex mutex;
  ScriptRunner runner GUARDED_BY(mutex);
};

}  // namespace

RecipeRunContext bundle_run_context(const RecipeRunContext& run, const RecipeBundle& bundle) {
  RecipeRunContext copy = run;
  copy.sealed_specs = bundle.specs;
  // Replaced even without a config, so the caller's own model choice never reaches a bundle's
  // tools and the pointer they dereference is set.
  copy.model_choice = std::make_shared<const RecipeModelChoice>(
      bundle.has_config ? bundle.config : RecipeModelChoice{});
  return copy;
}

std::vector<RecipeStepResult> run_recipe_bundle(std::string_view bundle_text, chat::ChatHost& host,
                                                const RecipeRunContext& run,
                                                const RecipeTools& tools, std::stop_token stop) {
  const RecipeBundle bundle = read_sealed_bundle(bundle_text);
  if (bundle.mode == kScriptMode) {
    throw RecipeError(RecipeErrorKind::Bundle,
                      "starlark recipe bundle must run through run_recipe_bundle_dalvo (needs an "
                      "Arc host)");
  }
  const RecipeRunContext context = bundle_run_context(run, bundle);

  // Filled completely before the first step, so an unknown tool in step 5 fails the run before
  // step 1 has saved an artifact. Entry i belongs to step i; the pointers borrow from `tools`,
  // which must outlive the call.
  std::vector<const RecipeTool*> step_tools;
  step_tools.reserve(bundle.steps.size());
  for (const RecipeStep& step : bundle.steps) {
    const RecipeTool* tool = find_recipe_tool(tools, step.tool);
    if (tool == nullptr) {
      throw RecipeError(RecipeErrorKind::Bundle, fmt::format("unknown tool: {}", step.tool));
    }
    step_tools.push_back(tool);
  }

  StepOutputs outputs;
  std::vector<RecipeStepResult> results;
  results.reserve(bundle.steps.size());
  for (size_t i = 0; i < bundle.steps.size(); ++i) {
    const RecipeStep& step = bundle.steps[i];
    const RecipeTool& tool = *step_tools[i];
    // `outputs` holds only the steps already finished, so a reference to this step or a later one
    // throws.
    const json::Value input = resolve_step_input(step.input, outputs, context, host, stop);
    json::Value output = tool.run(host, context, input, stop);
    // Asked with the resolved input, because a tool may decide by it: the agent tool answers text
    // or JSON depending on `schema`.
    const StepOutputContent content = step_output_content(tool.returns_text(input), output);
    // Copied here, since `output` itself is moved into the result below. If a step id repeats,
    // later references see the newer value.
    outputs.insert_or_assign(step.id, output);

    chat::NewArtifact artifact{
        step.output,
        content.media_type,
        text_bytes(content.content),
        {{"construct", step.output}, {"recipeId", bundle.id}, {"stepId", step.id}}};
    if (context.run_id) artifact.refs.emplace_back("run_id", *context.run_id);
    // A throw here also drops `results`, so the caller gets no ids for artifacts that earlier
    // steps saved.
    std::string artifact_id =
        host.host_create_artifact(context.artifact_notebook_id, artifact, stop);
    results.push_back(RecipeStepResult{step.id, step.tool, step.output, std::move(artifact_id),
                                       std::move(output)});
  }
  return results;
}

ScriptRunResult run_recipe_bundle_dalvo(std::shared_ptr<chat::ChatHost> host,
                                        std::string_view bundle_text, const RecipeRunContext& run,
                                        std::stop_token stop) {
  (void)host;
  (void)stop;
  const RecipeBundle bundle = read_sealed_bundle(bundle_text);
  if (bundle.mode != kScriptMode) {
    throw RecipeError(RecipeErrorKind::Bundle,
                      fmt::format("not a starlark recipe bundle (mode = {})", bundle.mode));
  }
  if (!bundle.script) {
    throw RecipeError(RecipeErrorKind::Bundle, "starlark recipe bundle has no script");
  }
  // Comes after the mode and script checks, so a bundle refused there writes no operator line.
  // `run.grants` must be set, as it is dereferenced.
  check_recipe_capabilities(bundle.requires_capabilities, bundle.requires_unknown, *run.grants,
                            recipe_subject(bundle.name));
  [[maybe_unused]] const RecipeRunContext context = bundle_run_context(run, bundle);
  throw RecipeError(RecipeErrorKind::NotBuilt,
                    "the recipe vocabulary is not built into this addon yet");
}

void install_script_runner(const sdk::NorvaKit& kit, ScriptRunner runner) {
  ScriptRunnerSlot& slot = kit.slot<ScriptRunnerSlot>();
  // Installing an empty function brings back the built-in answer, because run_script_bundle tests
  // the copy it takes.
  const MutexLock lock(slot.mutex);
  slot.runner = std::move(runner);
}

ScriptRunResult run_script_bundle(const sdk::NorvaKit& kit, std::shared_ptr<chat::ChatHost> host,
                                  std::string_view bundle_text, const RecipeRunContext& run,
                                  std::stop_token stop) {
  ScriptRunner runner;
  {
    ScriptRunnerSlot& slot = kit.slot<ScriptRunnerSlot>();
    const MutexLock lock(slot.mutex);
    // Copied under the lock and called after its release, so a long script run blocks neither
    // installs nor other runs, and a replacement affects later calls only.
    runner = slot.runner;
  }
  if (!runner) return run_recipe_bundle_dalvo(std::move(host), bundle_text, run, std::move(stop));
  return runner(std::move(host), bundle_text, run, std::move(stop));
}

}  // namespace norva::recipe
