/*
 * Turns a run request into a finished workflow-run row, a stream of events and a RecipeRunResult.
 * Control enters at execute_recipe, which picks a slot, reads its bundle and the host's settings,
 * records the row, then hands over to run_bundle for either the script runner or the step runner.
 * The run context built from the settings carries the shared ledger that the final usage is read
 * from, so the same context has to serve the runner and the snapshot. Row updates come before the
 * matching events. Slot choice and context building are also offered as functions of their own.
 */
#include "norva-recipe/src/run.hpp"

#include <fmt/format.h>

#include "norva-catalog-store/src/db.hpp"
#include "norva-chat/src/context/chat_host.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/usage_meter.hpp"
#include "norva-recipe-check/src/run_host.hpp"
#include "norva-recipe/src/accounting.hpp"
#include "norva-recipe/src/bundle.hpp"
#include "norva-recipe/src/conversation.hpp"
#include "norva-recipe/src/run_gate.hpp"
#include "norva-recipe/src/runner.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-sdk/src/util.hpp"
#include "norva-work-queue/src/runs.hpp"

namespace norva::recipe {

namespace {

using sdk::SdkError;
using sdk::SdkErrorKind;

constexpr std::string_view kLogTarget = "norva_recipe::run";
// In a slot's institution or product field this text matches any request, and it also lowers the
// slot's rank in pick_recipe_slot.
constexpr std::string_view kAnyScope = "*ALL";
// Only this exact mode text selects the script runner; run_bundle sends any other mode to the step
// runner.
constexpr std::string_view kScriptMode = "starlark";
// The step under which the usage meter stores a recipe run's model calls.
constexpr std::string_view kRecipeCallsStep = "recipe-llm";
// The step id of every artifact a script saves.
constexpr std::string_view kScriptStepId = "recipe";

// The slot the request names among the active recipes of the local store and the catalog; a
// store's read error passes as the catalog's CatalogStoreError (the runs family's table makes it
// Catalog).
catalog::CatalogRecipe pick_slot_under_lock(sdk::NorvaKit& kit,
                                            const ExecuteRecipeParams& request) {
  // The kit may have no local store, in which case the local list stays empty. The catalog is read
  // even when a local slot will win, so a catalog read error stops the run before resolve_recipe
  // is reached.
  sdk::probe_sdk_state_lock(kit.state);
  std::vector<catalog::CatalogRecipe> local;
  if (kit.stores().local_recipe_store)
    local = kit.stores().local_recipe_store->list_active_recipes();
  std::vector<catalog::CatalogRecipe> hq =
      sdk::require_catalog(kit.stores().catalog).list_active_recipes();
  return resolve_recipe(std::move(local), std::move(hq), request.recipe_key, request.institution_id,
                        request.product_key);
}

// The display text of the exception being handled, with its causes.
std::string current_failure_text() {
  // Call this only from inside a catch handler: a bare rethrow with no exception in flight ends
  // the process through std::terminate. Rethrowing here lets handlers that catch everything share
  // one way to get the text.
  try {
    throw;
  } catch (const std::exception& e) {
    return chain_text(e);
  } catch (...) {
    return "unknown error";
  }
}

notebook_file::WorkflowRunUpdate status_update(WorkflowRunStatus status) {
  notebook_file::WorkflowRunUpdate update;
  update.status = std::string(sdk::to_text(status));
  return update;
}

// Best effort: a failure is logged and otherwise ignored.
void end_row_quietly(sdk::NorvaKit& kit, const ExecuteRecipeParams& request,
                     const notebook_file::WorkflowRunUpdate& update) {
  // The callers are already dealing with a failure of the run. Swallowing a second failure here
  // keeps it from replacing the first one, which the caller still has to report.
  try {
    work_queue::report_run_status(kit, request.notebook_id, request.run_id, update);
  } catch (...) {
    sdk::log_warn(kLogTarget, "run {} could not be ended as {}: {}", request.run_id,
                  update.status.value_or(""), current_failure_text());
  }
}

// The name is optional to a run, so a missing summary and an exception both end in a warning and
// nullopt instead of stopping a run whose row is already recorded.
std::optional<std::string> notebook_name(sdk::NorvaKit& kit, std::string_view notebook_id) {
  try {
    // open_run_notebook checks the kit's state lock itself.
    if (auto summary = notebooks::open_run_notebook(kit, notebook_id)) return summary->name;
    sdk::log_warn(kLogTarget, "notebook name unavailable for this run: notebook {} has no summary",
                  notebook_id);
  } catch (...) {
    sdk::log_warn(kLogTarget, "notebook name unavailable for this run: {}", current_failure_text());
  }
  return std::nullopt;
}

// Names that parse_recipe_capability does not recognise are dropped, so they grant nothing. Both
// the capability check and the run context get their grants from here, which keeps the two in
// agreement for the same settings.
CapabilitySet granted_capabilities(const recipe_check::RecipeRunSettings& settings) {
  CapabilitySet grants;
  for (const std::string& name : settings.grants) {
    if (auto capability = recipe_check::parse_recipe_capability(name)) grants.insert(*capability);
  }
  return grants;
}

RecipeRunContext new_run_context(const ExecuteRecipeParams& request,
                                 const recipe_check::RecipeRunSettings& settings,
                                 std::optional<std::string> name) {
  // The request is const, so the parameters are copied out of its map first; the copy is then
  // moved into the JSON object. A request without parameters yields an empty object, not a missing
  // one.
  std::vector<std::pair<std::string, json::Value>> params(request.params.begin(),
                                                          request.params.end());
  return recipe_run_context(request.notebook_id, std::move(name), request.run_id,
                            json::Value(json::Value::Object::from_unordered(std::move(params))),
                            settings);
}

// The bundle's `mode` text; "declarative" when it has no string `mode`.
std::string bundle_mode(std::string_view bundle_json) {
  // A text that does not parse, a document that is not an object and a mode that is not a string
  // all fall through to the declarative default. In execute_recipe the bundle has already passed
  // read_recipe_bundle by this point.
  try {
    const json::Value bundle = json::parse(bundle_json);
    if (const json::Value::Object* object = bundle.as_object()) {
      const auto it = object->find("mode");
      if (it != object->end() && it->second.is_string()) return it->second.as_string()->str();
    }
  } catch (const std::exception&) {
  }
  return "declarative";
}

// Runs the recipe's bundle; fills the outputs, and the result of a script.
void run_bundle(const sdk::NorvaKit& kit, const catalog::CatalogRecipe& slot,
                const std::shared_ptr<chat::ChatHost>& host, const RecipeRunContext& run,
                const RecipeRunSetup& setup, RecipeRunResult& result) {
  // Outputs are added only after the chosen runner has returned, so a runner that throws leaves
  // the result without outputs.
  if (bundle_mode(slot.bundle_json) == kScriptMode) {
    ScriptRunResult script = run_script_bundle(kit, host, slot.bundle_json, run, setup.stop);
    for (auto& [artifact_id, artifact_type] : script.artifacts) {
      result.outputs.push_back(RecipeRunOutput{std::string(kScriptStepId), std::move(artifact_id),
                                               std::move(artifact_type)});
    }
    // A script that returns no value leaves the result unset, which later keeps it out of both the
    // row and the JSON text.
    if (script.value) result.result = cap_recorded_value(std::move(*script.value));
    return;
  }
  // The built-in tools are built only when the setup brings none. They are held in a local because
  // the reference below may point at them and must stay valid for the whole loop.
  const RecipeTools builtin = setup.tools == nullptr ? builtin_recipe_tools() : RecipeTools{};
  const RecipeTools& tools = setup.tools == nullptr ? builtin : *setup.tools;
  for (RecipeStepResult& step :
       run_recipe_bundle(slot.bundle_json, *host, run, tools, setup.stop)) {
    result.outputs.push_back(
        RecipeRunOutput{std::move(step.id), std::move(step.artifact_id), std::move(step.output)});
  }
}

}  // namespace

// The pointer argument only selects the overload and is never read. The table is built on the
// first call and shared afterwards. A request without params gets an empty map, and one without
// institutionId or productKey leaves that side of the slot choice open.
const json::RecordDesc& record_desc(const ExecuteRecipeParams*) {
  static const NoDestructor<json::RecordDesc> desc(json::record<ExecuteRecipeParams>(
      "ExecuteRecipeParams",
      {
          json::field<&ExecuteRecipeParams::run_id>("runId"),
          json::field<&ExecuteRecipeParams::notebook_id>("notebookId"),
          json::field<&ExecuteRecipeParams::recipe_key>("recipeKey"),
          json::field<&ExecuteRecipeParams::institution_id>("institutionId", json::default_none),
          json::field<&ExecuteRecipeParams::product_key>("productKey", json::default_none),
          json::field<&ExecuteRecipeParams::params>("params", json::defaulted),
      }));
  return *desc;
}

std::string recipe_run_result_json(const RecipeRunResult& result) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("runId");
  w.string_value(result.run_id);
  w.key("recipeKey");
  w.string_value(result.recipe_key);
  // This counts outputs, not steps: a script that saved three artifacts gives 3, all under the one
  // script step id, and a cancelled run gives 0 because its outputs were cleared.
  w.key("completedSteps");
  w.u64_value(result.outputs.size());
  w.key("usage");
  write_usage_summary(w, result.usage);
  w.key("cancelled");
  w.bool_value(result.cancelled);
  w.key("outputs");
  w.raw_value(json::value_to_json(result.outputs));
  // The key is left out when there is no result, so a reader can tell that case from a script
  // whose recorded value is JSON null.
  if (result.result) {
    w.key("result");
    w.value(*result.result);
  }
  w.end_object();
  return out;
}

RecipeRunContext recipe_run_context(std::string notebook_id, std::optional<std::string> name,
                                    std::optional<std::string> run_id,
                                    const std::optional<json::Value>& params,
                                    const recipe_check::RecipeRunSettings& settings) {
  RecipeRunContext run;
  // The copy has to come before the next line, which moves the text out of the parameter. The
  // connector notebook, the read-only flag and the model instruction keep their defaults here.
  run.artifact_notebook_id = notebook_id;
  run.notebook_id = std::move(notebook_id);
  run.notebook_name = std::move(name);
  run.run_id = std::move(run_id);
  // Parameters that are missing or not an object are ignored without an error, and the context
  // keeps its default empty object.
  if (params && params->is_object()) {
    run.run_values = std::make_shared<const json::Value::Object>(*params->as_object());
  }
  run.grants = std::make_shared<const CapabilitySet>(granted_capabilities(settings));
  run.mutate_connectors =
      std::make_shared<const std::set<std::string, std::less<>>>(settings.mutate_connectors);
  run.differential_corroboration = settings.differential_corroboration;
  run.corroboration_text = settings.corroboration_text;
  // Each context gets a conversation of its own, so turns of one run do not reach another. Nobody
  // else can see it yet; the lock keeps to the rule that its content is touched under its mutex.
  auto conversation = std::make_shared<SharedConversation>();
  {
    const MutexLock lock(conversation->mutex);
    conversation->conversation = fetch_sealed_prompt();
  }
  run.conversation = std::move(conversation);
  return run;
}

std::optional<catalog::CatalogRecipe> pick_recipe_slot(
    std::vector<catalog::CatalogRecipe> slots, std::string_view recipe_key,
    std::optional<std::string_view> institution_id, std::optional<std::string_view> product_key) {
  std::optional<catalog::CatalogRecipe> best;
  // Starting below the lowest rank, 0, lets a slot that is "*ALL" on both sides win when nothing
  // narrower matches.
  int best_rank = -1;
  bool tied = false;
  for (catalog::CatalogRecipe& slot : slots) {
    if (slot.recipe_key != recipe_key) continue;
    // Without an institution in the request this filter is off, and slots of different
    // institutions compete on rank alone. That is how a request that names only the key can end in
    // a tie.
    if (institution_id && slot.institution_id != *institution_id &&
        slot.institution_id != kAnyScope) {
      continue;
    }
    if (product_key && slot.product_key != *product_key && slot.product_key != kAnyScope) continue;
    // An institution outweighs a product. For a request of institution "north" and product "p1",
    // the slots (*ALL, *ALL), (north, *ALL) and (*ALL, p1) rank 0, 2 and 1, so the second wins.
    const int rank =
        (slot.institution_id != kAnyScope ? 2 : 0) + (slot.product_key != kAnyScope ? 1 : 0);
    if (rank > best_rank) {
      best_rank = rank;
      best = std::move(slot);
      // A tie counts only at the top rank, so a higher slot clears it: ranks 1, 1, 2 end untied,
      // while 1, 2, 2 end tied.
      tied = false;
    } else if (rank == best_rank) {
      tied = true;
    }
  }
  // This waits until the loop is over because a later slot can still settle a tie.
  if (tied) {
    throw SdkError::with_text(
        SdkErrorKind::WorkflowRun,
        fmt::format("recipe key \"{}\" is ambiguous across same-tier slots \u2014 pass "
                    "institution_id/product_key",
                    recipe_key));
  }
  return best;
}

catalog::CatalogRecipe resolve_recipe(std::vector<catalog::CatalogRecipe> local,
                                      std::vector<catalog::CatalogRecipe> catalog,
                                      std::string_view recipe_key,
                                      std::optional<std::string_view> institution_id,
                                      std::optional<std::string_view> product_key) {
  // Any local match beats the whole catalog, whatever the ranks: a local slot of rank 0 is taken
  // before a catalog slot of rank 3. A tie among the local slots throws here, without a look at
  // the catalog.
  if (auto slot = pick_recipe_slot(std::move(local), recipe_key, institution_id, product_key)) {
    return std::move(*slot);
  }
  if (auto slot = pick_recipe_slot(std::move(catalog), recipe_key, institution_id, product_key)) {
    return std::move(*slot);
  }
  throw SdkError::with_text(SdkErrorKind::RecipeNotFound, std::string(recipe_key));
}

RecipeRunResult execute_recipe(const std::shared_ptr<sdk::NorvaKit>& kit,
                               const ExecuteRecipeParams& request, const WorkflowEventSink& events,
                               const RecipeRunSetup& setup) {
  // Preparation: nothing is recorded yet.
  const catalog::CatalogRecipe slot = pick_slot_under_lock(*kit, request);
  if (const auto ceiling = run_ceiling_check(*kit, request.notebook_id)) {
    throw ceiling_error(*ceiling);
  }
  // The meter is tagged with the run id and the step before the host is made from it, so the model
  // calls made through that host are charged under both.
  std::shared_ptr<notebooks::NotebookUsageSink> meter =
      notebooks::set_call_purpose(notebooks::new_usage_meter(kit, request.notebook_id, "recipe"),
                                  request.run_id, std::string(kRecipeCallsStep));
  // make_host must be set: calling an empty std::function throws std::bad_function_call.
  const std::shared_ptr<chat::ChatHost> host = setup.make_host(meter);
  // The settings are read once, so the capability check and the run context below work from the
  // same grants.
  const recipe_check::RecipeRunSettings settings =
      host->service<recipe_check::WorkstationHost>().recipe_run_settings(setup.stop);
  RecipeBundle bundle;
  try {
    bundle = read_recipe_bundle(slot.bundle_json);
  } catch (...) {
    // Whatever the reader throws becomes one kind of error that names the recipe and keeps the
    // cause's text. No row exists yet, so there is none to end.
    throw SdkError::with_text(SdkErrorKind::WorkflowRun,
                              fmt::format("recipe {} cannot run on this build: {}", slot.recipe_key,
                                          current_failure_text()));
  }
  check_recipe_capabilities(bundle.requires_capabilities, bundle.requires_unknown,
                            granted_capabilities(settings), recipe_subject(bundle.name));

  // Recording the run.
  work_queue::create_workflow_run(*kit, request.notebook_id,
                                  {.id = request.run_id, .workflow_id = slot.recipe_key});
  work_queue::report_run_status(*kit, request.notebook_id, request.run_id,
                                status_update(WorkflowRunStatus::Running));
  // Sent after the store has taken the Running status, so a listener that looks up the run finds
  // its row.
  events(workflow_event::Status{request.run_id, WorkflowRunStatus::Running, std::nullopt,
                                std::nullopt});
  const RecipeRunContext run =
      new_run_context(request, settings, notebook_name(*kit, request.notebook_id));

  // Running the recipe.
  RecipeRunResult result;
  result.run_id = request.run_id;
  result.recipe_key = slot.recipe_key;
  // The exception is kept and handled after the catch block, where classify_run_error decides
  // between a cancelled run and a failed one.
  std::exception_ptr failure;
  try {
    run_bundle(*kit, slot, host, run, setup, result);
  } catch (...) {
    failure = std::current_exception();
  }

  if (failure) {
    RunFailure classified = classify_run_error(*kit, request.notebook_id, failure);
    if (std::holds_alternative<RunCancelled>(classified)) {
      end_row_quietly(*kit, request, status_update(WorkflowRunStatus::Cancelled));
      events(workflow_event::Cancelled{request.run_id});
      // Cancelling is a normal return, not an exception. The usage is still reported because calls
      // made before the stop were already counted, while outputs and result are emptied so that
      // the run does not look partly completed.
      result.usage = snapshot_run_state(run);
      result.cancelled = true;
      result.outputs.clear();
      result.result.reset();
      return result;
    }
    RunFailed& failed = std::get<RunFailed>(classified);
    notebook_file::WorkflowRunUpdate update = status_update(WorkflowRunStatus::Error);
    update.error = failed.message;
    // The quiet variant matters here: if the row update threw, the caller would get the store's
    // error in place of the classified one.
    end_row_quietly(*kit, request, update);
    events(workflow_event::Error{request.run_id, failed.message});
    throw std::move(failed.error);
  }

  // Ending the run.
  for (const RecipeRunOutput& output : result.outputs) {
    // These events come in one batch after the whole bundle has ended, not as steps finish. Each
    // output gives an Artifact and then its StepComplete, so a script with two artifacts sends two
    // pairs under the same step id.
    events(workflow_event::Artifact{request.run_id, output.step_id, output.artifact_id,
                                    output.artifact_type, output.artifact_type});
    events(workflow_event::StepComplete{request.run_id, output.step_id, output.step_id});
  }
  result.usage = snapshot_run_state(run);
  notebook_file::WorkflowRunUpdate completed = status_update(WorkflowRunStatus::Completed);
  // Only a script can have a result, so the row of a declarative run is completed without one.
  if (result.result) completed.result = json::to_string(*result.result);
  try {
    work_queue::report_run_status(*kit, request.notebook_id, request.run_id, completed);
  } catch (const SdkError& error) {
    // A row left "running" would claim the run goes on for ever: end it as failed.
    notebook_file::WorkflowRunUpdate update = status_update(WorkflowRunStatus::Error);
    update.error = error.message();
    end_row_quietly(*kit, request, update);
    events(workflow_event::Error{request.run_id, error.message()});
    throw;
  }
  // Reached only when the completed status was stored without an exception, so Complete is never
  // sent for a run whose row could not be closed.
  events(workflow_event::Complete{request.run_id});
  return result;
}

}  // namespace norva::recipe
