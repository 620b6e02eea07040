// Running a Dalvo script is one piece of blocking work, done by this task. It builds the run state,
// the prelude and the script's globals, evaluates the script with the run state bound to its
// thread, ends the run's browser session and hands the result back.
//
// The task runs on one thread (a blocking-pool thread when the script run starts it) and blocks
// it for the whole evaluation: members wait there for the host and the tools. The evaluation
// stops at its next step when the step budget, the time limit, the call-depth limit or the memory
// cap is passed, or when the caller's stop token is requested.
//
// Errors: DalvoError Evaluation with the rendered failure (the script's own `fail` text trimmed;
// a resolution error's plain rendering, or the explanation of a missing agent primitive; any
// other failure in the interpreter's full rendering with its causes); recipe::RecipeRunExit when
// the person running the recipe chose Exit; the prelude's error unchanged.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-dalvo/src/prelude.hpp"
#include "norva-dalvo/src/run_state.hpp"
#include "norva-recipe/src/runner.hpp"
#include "norva-starlark/src/interpreter.hpp"

namespace norva::dalvo {

// The limits every script evaluation runs under: generous enough for any recipe, recursion
// included, and a bound on a runaway script: a step budget that built-ins are charged against by
// the size of their work, and a time limit on the script's own time (time spent waiting for the
// host, a tool, a model or a person is not counted).
starlark::Limits default_script_limits() noexcept;

// What the task is handed; the run state is built from it.
struct EvaluationInputs {
  std::string script;
  std::string module_name;
  RunStateInputs run;
  // The caller's stop token: the run stops when it is requested.
  std::stop_token stop;
  // The connectors this installation offers, for the prelude.
  std::vector<PreludeConnector> connectors;
  starlark::Limits limits = default_script_limits();
  uint64_t max_artifact_bytes = kMaxRunArtifactBytes;
};

// Runs the task and returns either the script's value (as JSON, plus any artifacts it wrote) or
// its error.
recipe::ScriptRunResult run_evaluation_task(EvaluationInputs inputs);

// The evaluation body: parses `script` in the recipe dialect as `module` (named by the
// script's module name, its globals already set), evaluates it and converts its value with
// value_to_json (None gives null). Runs with the run state bound; failures are rendered as the
// header says, with `tools` for the explanation of a missing agent primitive.
json::Value evaluate_recipe_script(starlark::Module& module, std::string_view script,
                                   const starlark::EvalOptions& options,
                                   const recipe::RecipeTools& tools);

}  // namespace norva::dalvo
