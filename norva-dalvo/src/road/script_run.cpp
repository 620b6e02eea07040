/*
 * Turns a recipe bundle, or a bare script, into one EvaluationInputs value and waits while the
 * blocking pool evaluates it. The bundle entry unwraps and checks the bundle, derives a run
 * context from it and joins the script entry. There the checked header drives the rest: it says
 * which parameters to prefill and bind, which context roles must be held and which connectors must
 * be offered. The helpers borrow the header, context and host by reference, so they all have to
 * finish before those are moved into the inputs.
 */
#include "norva-dalvo/src/road/script_run.hpp"

#include <fmt/format.h>

#include <set>
#include <string>
#include <utility>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-context-data/src/context_host.hpp"
#include "norva-dalvo/src/capabilities.hpp"
#include "norva-dalvo/src/error.hpp"
#include "norva-dalvo/src/params.hpp"
#include "norva-dalvo/src/road/evaluation.hpp"
#include "norva-dalvo/src/roles.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-recipe-check/src/header.hpp"
#include "norva-recipe-check/src/reach.hpp"
#include "norva-recipe/src/bundle.hpp"

namespace norva::dalvo {

namespace {

using recipe::RecipeRunContext;
using recipe_check::DalvoHeader;
using recipe_check::ParamDecl;

constexpr std::string_view kScriptMode = "starlark";

// Puts the separator before an item only once the output has text: "a" and "b" with ", " give "a,
// b", an empty list gives an empty string, and empty items at the front leave no separator.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// The text of a blocking task that crashed or was cancelled.
[[noreturn]] void task_failed(std::string_view what, const dispatch::BlockingTaskError& error) {
  throw DalvoError(DalvoErrorKind::Run, fmt::format("{} task failed: {}", what, error.message()));
}

// The task gets its own copy of the script. Only a BlockingTaskError is reworded here; any other
// exception passes through to the caller.
recipe_check::DalvoReach reach_on_blocking_pool(const std::string& script) {
  try {
    return dispatch::run_blocking(
        [text = script] { return recipe_check::check_dalvo_reach(text); });
  } catch (const dispatch::BlockingTaskError& error) {
    task_failed("recipe check", error);
  }
}

// The source content of a prefill: the sealed spec of its artifact type, else the newest
// artifact of that type read as JSON; none when neither gives JSON.
std::optional<json::Value> prefill_source(chat::ChatHost& host, const RecipeRunContext& run,
                                          const std::string& artifact_type, std::stop_token stop) {
  // A sealed spec wins even when the host has a newer artifact of the type, and the host is then
  // not asked at all.
  if (const auto it = run.sealed_specs->find(artifact_type); it != run.sealed_specs->end()) {
    return it->second;
  }
  try {
    const std::optional<std::string> text =
        host.host_latest_artifact_text(run.artifact_notebook_id, artifact_type, stop);
    if (!text) return std::nullopt;
    return json::parse(*text);
  } catch (const std::exception&) {
    // If the host fails or the artifact is not JSON, the parameter keeps its given value.
    return std::nullopt;
  }
}

// Fills each list parameter that declares a prefill and has no value but null.
void prefill(chat::ChatHost& host, const RecipeRunContext& run, const DalvoHeader& header,
             json::Value::Object& values, std::stop_token stop) {
  for (const ParamDecl& param : header.params) {
    if (!param.list || !param.list->prefill) continue;
    // A given value that is not null blocks the prefill, even an empty list. An absent parameter
    // and one given as null are treated alike.
    if (const auto it = values.find(param.name); it != values.end() && !it->second.is_null()) {
      continue;
    }
    const std::optional<json::Value> source = prefill_source(host, run, *param.list->prefill, stop);
    if (!source) continue;
    // When the source yields no rows for these columns, the parameter stays absent or null and is
    // left to bind_recipe_params.
    if (std::optional<json::Value> rows = prefill_rows(param.list->columns, *source)) {
      // A null entry may already stand under this name; a plain insert would keep it and lose the
      // rows.
      values.insert_or_assign(param.name, std::move(*rows));
    }
  }
}

// The context views of the run: the machine's views bound to the run's roles.
std::vector<ContextView> run_context_views(chat::ChatHost& host, const RecipeRunContext& run,
                                           const DalvoHeader& header, std::stop_token stop) {
  // The set holds views into header.context, so the header must stay in place while it is used.
  const std::set<std::string_view> declared(header.context.begin(), header.context.end());
  // This loop comes before the early return for an empty CONTEXT, so a role bound to a recipe that
  // declares none is refused as well.
  for (const auto& bound : *run.bound_roles) {
    const std::string& role = bound.first;
    if (!declared.contains(role)) {
      throw DalvoError(DalvoErrorKind::Run,
                       fmt::format("the context role {} is bound for this run, but the recipe's "
                                   "CONTEXT does not name it; bind only roles the recipe declares",
                                   json::debug_quoted(role)));
    }
  }
  // A recipe without context roles never makes the host list its sources.
  if (header.context.empty()) return {};
  std::vector<ContextView> views = bind_context_roles(
      context_views_from_sources(
          host.service<context_data::ContextHost>().host_list_context_sources(stop)),
      *run.bound_roles);

  const std::vector<std::string> held = roles_held(views);
  const std::set<std::string_view> held_set(held.begin(), held.end());
  // Gathers all missing roles before failing, so one message names them together. With a, b and c
  // declared and only b held, it says "roles a, c" and lists b as held here.
  std::vector<std::string> missing;
  for (const std::string& role : header.context) {
    if (!held_set.contains(role)) missing.push_back(role);
  }
  if (!missing.empty()) {
    throw DalvoError(
        DalvoErrorKind::Run,
        fmt::format("this recipe reads the context role{} {}, which this machine does not hold "
                    "({}). Import the source in Context Data and give it that role.",
                    missing.size() == 1 ? "" : "s", joined(missing, ", "),
                    held.empty() ? std::string("no context source holds a role")
                                 : fmt::format("the roles held here are {}", joined(held, ", "))));
  }
  return views;
}

// Refuses a declared connector that this installation does not offer.
void check_connectors(const DalvoHeader& header, const std::vector<PreludeConnector>& offered) {
  // A header without a connector declaration skips the check; an empty declaration passes it too,
  // as the loop has nothing to look up.
  if (!header.connectors) return;
  std::vector<std::string> ids;
  for (const PreludeConnector& connector : offered) {
    // A connector without operations does not count as offered: declaring it is refused, and the
    // message does not list it.
    if (!connector.operations.empty()) ids.push_back(connector.id);
  }
  for (const recipe_check::ConnectorDecl& declared : *header.connectors) {
    // These two names pass whatever the offered list holds, which is why the message below names
    // them apart from the ids.
    if (declared.name == "web" || declared.name == "browser") continue;
    bool known = false;
    for (const std::string& id : ids) known = known || id == declared.name;
    if (!known) {
      throw DalvoError(DalvoErrorKind::Run,
                       fmt::format("this recipe declares the connector {}, which this version of "
                                   "Norva does not offer a recipe; it has browser, web, {}",
                                   json::debug_quoted(declared.name), joined(ids, ", ")));
    }
  }
}

}  // namespace

recipe::ScriptRunResult run_recipe_bundle_dalvo(std::shared_ptr<chat::ChatHost> host,
                                                std::string_view bundle_text,
                                                const RecipeRunContext& run, std::stop_token stop,
                                                const ScriptRunOptions& options) {
  const recipe::RecipeBundle bundle = recipe::read_recipe_bundle(bundle_text);
  // The seal is verified before the mode, script or capabilities are acted on, so a bundle that
  // fails it gets no further.
  recipe::verify_bundle_sha256(bundle);
  if (bundle.mode != kScriptMode) {
    throw DalvoError(DalvoErrorKind::Run,
                     fmt::format("not a starlark recipe bundle (mode = {})", bundle.mode));
  }
  if (!bundle.script) {
    throw DalvoError(DalvoErrorKind::Run, "starlark recipe bundle has no script");
  }
  // This looks at the capabilities the bundle itself lists; run_dalvo_script later looks at those
  // found in the script text.
  check_recipe_capabilities(bundle.requires_capabilities, bundle.requires_unknown, *run.grants,
                            recipe_subject(bundle.name));
  // The caller's run context is only read; what the bundle contributes goes into this separate
  // context.
  const RecipeRunContext context = recipe::bundle_run_context(run, bundle);
  return run_dalvo_script(std::move(host), *bundle.script, context, std::move(stop), options);
}

// Both entries end here. Each step before the evaluation either returns or throws, so a failure
// leaves no task behind.
recipe::ScriptRunResult run_dalvo_script(std::shared_ptr<chat::ChatHost> host,
                                         std::string_view script_text, const RecipeRunContext& run,
                                         std::stop_token stop, const ScriptRunOptions& options) {
  recipe::RecipeTools tools = recipe::builtin_recipe_tools();
  // The text and the context are copied because both are later moved into the evaluation's inputs,
  // while the caller's originals stay as they were.
  std::string script(script_text);
  RecipeRunContext context = run;

  DalvoHeader header = recipe_check::check_dalvo_header(script);
  const std::string module_name(recipe_check::script_module_names(script));

  const recipe_check::DalvoReach reach = reach_on_blocking_pool(script);
  // All notes of the reach check count as one recursion capability, passed on with one note per
  // line.
  if (!reach.notes.empty()) {
    check_capability_grant(RecipeCapability{CapabilityKind::Recursion, {}}, *context.grants,
                           "this recipe", "\n" + joined(reach.notes, "\n"));
  }
  // The capabilities found by the reach check are compared with the grants only when the header
  // has its dalvo part; the recursion check above does not depend on it.
  if (header.dalvo) {
    check_recipe_capabilities(map_keys_set(reach.capabilities), {}, *context.grants, "this recipe");
  }

  // Prefill writes into this copy, since the run's own value map is shared and must not change.
  json::Value::Object values = *context.run_values;
  prefill(*host, context, header, values, stop);
  // Binding has to follow prefill; otherwise a parameter that prefill would have filled would be
  // bound as absent or null.
  json::Value::Object params = bind_recipe_params(header, values);
  std::vector<ContextView> views = run_context_views(*host, context, header, stop);
  // An empty list in the options is still a choice: it offers no connectors and is not replaced by
  // the installed ones.
  std::vector<PreludeConnector> connectors =
      options.connectors ? *options.connectors : installed_prelude_connectors();
  check_connectors(header, connectors);

  // From here on the locals are emptied into the inputs, so a new check that reads the script,
  // header, host or context belongs above this point.
  EvaluationInputs inputs;
  inputs.script = std::move(script);
  inputs.module_name = module_name;
  inputs.run = RunStateInputs{std::move(context), std::move(tools), std::move(header),
                              std::move(views),   std::move(host),  std::move(params)};
  inputs.stop = std::move(stop);
  inputs.connectors = std::move(connectors);
  inputs.limits = options.limits.value_or(default_script_limits());
  inputs.max_artifact_bytes = options.max_artifact_bytes.value_or(kMaxRunArtifactBytes);
  try {
    // The lambda is mutable so that it can move the inputs on into the evaluation, which means it
    // can be called only once.
    return dispatch::run_blocking(
        [inputs = std::move(inputs)]() mutable { return run_evaluation_task(std::move(inputs)); });
  } catch (const dispatch::BlockingTaskError& error) {
    task_failed("starlark recipe", error);
  }
}

}  // namespace norva::dalvo
