#include "norva-dalvo/src/road/evaluation.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-dalvo/src/bridges/legacy.hpp"
#include "norva-dalvo/src/bridges/primitives.hpp"
#include "norva-dalvo/src/browser/guard.hpp"
#include "norva-dalvo/src/browser/members.hpp"
#include "norva-dalvo/src/convert.hpp"
#include "norva-dalvo/src/error.hpp"
#include "norva-dalvo/src/prelude.hpp"
#include "norva-dalvo/src/road/tables.hpp"
#include "norva-dalvo/src/tree.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-recipe/src/accounting.hpp"
#include "norva-starlark/src/syntax.hpp"

namespace norva::dalvo {

namespace {

namespace sl = starlark;

// A step budget far beyond any recipe's loops, which still ends a runaway script in seconds.
constexpr uint64_t kScriptStepBudget = 100'000'000;
// The script's own time (waits for the host not counted): far beyond what the step budget lets
// a script compute, a bound for work the budget does not see.
constexpr std::chrono::minutes kScriptTimeLimit{5};
// The rendered failure a run ends with is cut to this many bytes (a long traceback and its
// causes fit).
constexpr size_t kMaxFailureBytes = 4 * sl::kMaxErrorTextBytes;

// The text a failed evaluation ends with.
std::string rendered_failure(const sl::Error& error, const recipe::RecipeTools& tools) {
  switch (error.kind()) {
    case sl::ErrorKind::Fail: return std::string(json::trim_unicode(error.fail_text()));
    case sl::ErrorKind::Resolve: {
      std::string plain = error.what();
      if (std::optional<std::string> explained = explain_missing_primitive(plain, tools)) {
        return std::move(*explained);
      }
      return plain;
    }
    case sl::ErrorKind::Syntax: return error.what();
    default: return error.alternate();
  }
}

}  // namespace

sl::Limits default_script_limits() noexcept {
  sl::Limits limits;
  limits.max_steps = kScriptStepBudget;
  limits.max_time = kScriptTimeLimit;
  return limits;
}

json::Value evaluate_recipe_script(sl::Module& module, std::string_view script,
                                   const sl::EvalOptions& options,
                                   const recipe::RecipeTools& tools) {
  try {
    const sl::Value value = module.exec(script, sl::Dialect::recipe(), options);
    return value_to_json(module, value);
  } catch (const sl::Error& error) {
    if (error.kind() == sl::ErrorKind::Native && find_in_chain<recipe::RecipeRunExit>(error)) {
      throw recipe::RecipeRunExit();
    }
    throw DalvoError(DalvoErrorKind::Run,
                     cut_text(rendered_failure(error, tools), kMaxFailureBytes));
  }
}

recipe::ScriptRunResult run_evaluation_task(EvaluationInputs inputs) {
  install_road_member_tables();
  // The run time is made before the run's inputs move into the state (its clock is the host's).
  std::unique_ptr<RunRuntime> runtime =
      std::make_unique<RunRuntime>(inputs.run.host->host_env(), inputs.stop);
  const std::unique_ptr<DalvoRunState> state =
      make_run_state(std::move(runtime), std::move(inputs.run));
  state->max_artifact_bytes = inputs.max_artifact_bytes;

  // The prelude runs first, on globals of its own; its failure ends the task.
  const ConnectorsPrelude prelude = connectors_prelude(
      inputs.connectors, [](sl::Module& globals) { add_legacy_globals(globals); });

  sl::Module module(inputs.module_name);
  module.set("json", sl::json_module(module.heap()));
  add_legacy_globals(module);
  module.set("browser", browser_namespace(module.heap()));
  add_agent_primitives(module, state->tools);
  register_norva_root(module, state->header, prelude);

  sl::EvalOptions options;
  options.limits = inputs.limits;
  options.allow_recursion = true;
  options.cancel = state->runtime->cancel_flag();
  options.elapsed = [&runtime = *state->runtime] { return runtime.script_time(); };

  std::optional<json::Value> value;
  std::exception_ptr failure;
  with_run_state(*state, [&] {
    try {
      value = evaluate_recipe_script(module, inputs.script, options, state->tools);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  finish_browser_session(*state, failure != nullptr);
  if (failure) std::rethrow_exception(failure);
  return recipe::ScriptRunResult{std::move(state->written_artifacts), std::move(value)};
}

}  // namespace norva::dalvo
