// The automation builder's recipe operations (operations.hpp).
#include "norva-browser-sessions/src/builder/operations.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <chrono>

#include "norva-browser-sessions/src/builder/recipes.hpp"
#include "norva-browser-sessions/src/builder/test_notebooks.hpp"
#include "norva-browser-sessions/src/recording/codec.hpp"
#include "norva-browser-sessions/src/recording/edits.hpp"
#include "norva-browser-sessions/src/state.hpp"
#include "norva-browser/src/codegen/recipe_text.hpp"
#include "norva-catalog/src/catalog.hpp"
#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat/src/context/chat_host.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-dalvo/src/road/script_run.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/usage_meter.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-recipe-check/src/changelog.hpp"
#include "norva-recipe-check/src/header.hpp"
#include "norva-recipe-check/src/run_host.hpp"
#include "norva-recipe/src/run.hpp"
#include "norva-recipe/src/run_gate.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::browser_sessions {
namespace {

// Only save_recipe uses this, as both the institution and the product of a new recipe. An edit
// keeps the scopes its request carries.
constexpr const char* kAllScope = "*ALL";
constexpr const char* kEditNote = "Edited in the automation builder";

// Being noreturn, a call can stand as a guard: the code after `if (bad) automation(...)` may rely
// on the condition being false, with no return in between.
[[noreturn]] void automation(std::string text) {
  throw sdk::SdkError::with_text(sdk::SdkErrorKind::Automation, std::move(text));
}

// The header's browser hosts must be there; a header that does not read fails with its text.
void require_browser_domains(std::string_view script) {
  recipe_check::DalvoHeader header;
  try {
    header = recipe_check::check_dalvo_header(script);
  } catch (const std::exception& e) {
    throw automation_error(e);
  }
  if (!header.domains) automation(kNeedsDomains);
}

// None means the script was read but holds no changelog version, while a script that cannot be
// read throws. save_recipe_edit depends on the difference: none leads it to add an entry, a throw
// ends the save.
std::optional<std::string> newest_version(std::string_view script) {
  try {
    return recipe_check::newest_changelog_version(script);
  } catch (const std::exception& e) {
    throw automation_error(e);
  }
}

// Forms the text that publish_local_recipe takes. The time comes from the kit's environment, not
// from the system clock, so a kit with a fixed clock governs it here too.
std::string bundle_of(sdk::NorvaKit& kit, std::string_view script, std::string_view name) {
  try {
    return prepare_recipe_save(script, name, kit.env().now());
  } catch (const std::exception& e) {
    throw automation_error(e);
  }
}

// The recipe the builder opens: the one the catalog lists for the key.
catalog::RecipeEntry fetch_recipe(sdk::NorvaKit& kit, std::string_view key) {
  // No version is named, so the catalog chooses which one to answer. save_recipe_edit passes a
  // version to the same call to ask about exactly that one.
  std::optional<catalog::RecipeEntry> entry =
      catalog::CatalogService::for_kit(kit).find_recipe_entry(key, std::nullopt);
  if (!entry) throw sdk::SdkError::with_text(sdk::SdkErrorKind::RecipeNotFound, std::string(key));
  return std::move(*entry);
}

// The bundle's "script" text, none when it holds no string there.
std::optional<std::string> bundle_script(const catalog::CatalogRecipe& recipe) {
  json::Value bundle;
  try {
    bundle = json::parse_text<json::Value>(recipe.bundle_json);
  } catch (const std::exception& e) {
    throw automation_error(e);
  }
  const json::Value* script = bundle.find("script");
  if (script == nullptr || !script->is_string()) return std::nullopt;
  return std::string(script->as_string()->view());
}

// The key is written even when there is no value, so a reader of the reply finds the same set of
// keys on success and on failure.
void write_text_or_null(json::Writer& w, std::string_view key,
                        const std::optional<std::string>& v) {
  w.key(key);
  if (v)
    w.string_value(*v);
  else
    w.null_value();
}

// Sets the test run's status in the notebook file that `db()` answers; a failure to do so (the
// file's among them) is only logged.
template <class Db>
void set_run_status(sdk::NorvaKit& kit, const Db& db, const std::string& run_id, std::string status,
                    std::optional<std::string> error) {
  notebook_file::WorkflowRunUpdate update;
  update.status = std::move(status);
  if (error) update.error = std::optional<std::string>(std::move(*error));
  try {
    // `db()` is called inside the try because getting the file can itself throw, as when the hold
    // has to resolve the notebook. Called earlier, such a failure would escape and replace the
    // run's own result.
    notebook_file::NotebookDb& file = db();
    file.update_workflow_run(run_id, update, platform::format_utc_millis(kit.env().now()));
  } catch (const std::exception& e) {
    sdk::log_warn("browser", "the builder's test run {} could not be marked {}: {}", run_id,
                  update.status.value_or(""), chain_text(e));
  }
}

// An artifact that is absent, unreadable or not JSON gives none and never throws, so one damaged
// piece of evidence does not cost the caller the rest of the test's reply.
std::optional<json::Value> artifact_json(chat::ChatHost& host, const std::string& notebook,
                                         const std::string& id) {
  try {
    const std::optional<std::string> text = host.host_read_artifact_text(notebook, id, {});
    if (!text) return std::nullopt;
    return json::parse_text<json::Value>(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string checked_recipe_key(std::string_view key) {
  // Trimming comes before the test, so " acme-2 " is accepted and returned as "acme-2", while a
  // key of spaces alone becomes empty and is refused. "Acme" is refused too: letters are not
  // lowercased here.
  key = json::trim_unicode(key);
  const bool ok = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!ok) automation("a recipe key is lowercase letters, digits and '-'");
  return std::string(key);
}

catalog::PublishedRecipe save_recipe(sdk::NorvaKit& kit, const SaveRecipe& request) {
  require_browser_domains(request.script);
  const std::string key = checked_recipe_key(request.recipe_key);
  // Takes the script exactly as submitted, the same text that test_run hands to
  // remember_tested_draft after a run without error. It stands before the catalog is read, so a
  // refused draft publishes nothing.
  check_tested_draft(kit, request.script);
  catalog::CatalogService catalog = catalog::CatalogService::for_kit(kit);
  for (const catalog::RecipeListing& listed : catalog.list_recipes()) {
    // Only active listings block a key; an inactive recipe with the same key does not stop the
    // save. The comparison uses the trimmed key, which is also the one published.
    if (listed.active && listed.recipe_key == key) {
      automation(fmt::format(
          "a recipe with the key {} already exists; choose another key, or open it to edit it",
          key));
    }
  }
  const std::string bundle = bundle_of(kit, request.script, request.name);
  return catalog.publish_local_recipe(bundle, kAllScope, kAllScope, key);
}

catalog::PublishedRecipe save_recipe_edit(sdk::NorvaKit& kit, const SaveEdit& request) {
  // This must run on the submitted text, before a changelog entry is appended below: test_run
  // remembered the draft without that entry.
  check_tested_draft(kit, request.script);
  std::string script = request.script;
  const std::optional<std::string> newest = newest_version(script);
  catalog::CatalogService catalog = catalog::CatalogService::for_kit(kit);
  std::string version;
  // Two cases. When the changelog is empty or still ends at the base version, the next version is
  // derived from the base and today's stamp, and an entry for it is added to the script. When the
  // author already wrote a newer entry, its version is used and the script stays untouched.
  if (!newest || *newest == request.base_version) {
    version = recipe_check::next_recipe_version(request.base_version,
                                                recording_date_stamp(kit.env().now()));
    try {
      script = browser::append_changelog_entry(script, version, kEditNote);
    } catch (const std::exception& e) {
      throw automation_error(e);
    }
  } else {
    // Differing from the base is not enough: a newest entry older than the base would publish the
    // edit behind the version it started from.
    if (!is_later_version(*newest, request.base_version)) {
      automation(fmt::format("the CHANGELOG's newest entry ({}) must be a version after {}",
                             *newest, request.base_version));
    }
    version = *newest;
  }
  // A published version is never written over, whether the script named it or the entry added
  // here did (a builder still holding an older base version forms today's version again).
  if (catalog.find_recipe_entry(request.recipe_key, version)) {
    automation(fmt::format("version {} of {} already exists; add a new CHANGELOG entry", version,
                           request.recipe_key));
  }
  // The version is read again from the final script, because the appended entry has to be what the
  // changelog now reports as newest. In the other branch this was settled above, so the test
  // matters for the appended case.
  if (newest_version(script) == request.base_version)
    automation("an edit must be saved under a new version");
  const std::string bundle = bundle_of(kit, script, request.name);
  return catalog.publish_local_recipe(bundle, request.institution_id, request.product_key,
                                      request.recipe_key);
}

std::string open_recipe(sdk::NorvaKit& kit, const RecipeRef& request) {
  const catalog::RecipeEntry entry = fetch_recipe(kit, request.recipe_key);
  const catalog::CatalogRecipe& recipe = entry.recipe;
  const std::optional<std::string> script = bundle_script(recipe);
  if (!script) {
    automation(fmt::format("{} is not a Starlark recipe, so the builder cannot open it",
                           request.recipe_key));
  }
  std::optional<std::string> recording;
  std::optional<std::string> unavailable;
  // A script that cannot be turned into recorded steps can still be opened: the failure becomes
  // the text of "stepsUnavailable", and "recording" is null. Otherwise it is the other way round,
  // so one of the two is null.
  try {
    // The first ten characters of an RFC 3339 time are its date: "2031-04-09T08:15:00Z" gives
    // "2031-04-09".
    const std::string today = platform::format_rfc3339_utc(kit.env().now()).substr(0, 10);
    recording = json::to_json(recipe_to_recording(*script, recipe.name, today));
  } catch (const std::exception& e) {
    unavailable = sdk::friendly_sdk_error_message(automation_error(e));
  }
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("recipeKey");
  w.string_value(recipe.recipe_key);
  w.key("name");
  w.string_value(recipe.name);
  w.key("version");
  w.string_value(recipe.version);
  w.key("institutionId");
  w.string_value(recipe.institution_id);
  w.key("productKey");
  w.string_value(recipe.product_key);
  w.key("source");
  w.string_value(catalog::recipe_source_name(entry.source));
  w.key("script");
  w.string_value(*script);
  w.key("recording");
  if (recording)
    w.raw_value(*recording);
  else
    w.null_value();
  write_text_or_null(w, "stepsUnavailable", unavailable);
  w.end_object();
  return out;
}

std::string recipe_declarations(sdk::NorvaKit& kit, const RecipeRef& request) {
  const catalog::RecipeEntry entry = fetch_recipe(kit, request.recipe_key);
  const std::optional<std::string> script = bundle_script(entry.recipe);
  // This is the JSON literal, not an empty reply, so the caller can parse the answer in either
  // case.
  if (!script) return "null";
  try {
    return script_declarations(*script);
  } catch (const std::exception& e) {
    throw automation_error(e);
  }
}

std::string test_run(sdk::NorvaKit& kit, const TestRun& request) {
  const std::string& script = request.script;
  require_browser_domains(script);
  // The kit outlives the call, and the run ends within it: the run's host borrows it.
  const std::shared_ptr<sdk::NorvaKit> borrowed(std::shared_ptr<sdk::NorvaKit>(), &kit);
  // This first host serves only to read the run settings, which the capability check needs before
  // there is a notebook. It therefore gets no usage meter and no hold; the host that runs the
  // script is made further down.
  std::shared_ptr<chat::ChatHost> settings_host =
      chat_host::make_kit_host(borrowed, nullptr, nullptr);
  const recipe_check::RecipeRunSettings settings =
      settings_host->service<recipe_check::WorkstationHost>().recipe_run_settings({});
  const catalog::ScriptReach reach = catalog::dalvo_script_reach(script);
  if (reach.refusal) automation("the recipe was refused: " + *reach.refusal);
  recipe_check::CapabilitySet required;
  std::vector<std::string> unknown;
  // A name the script needs but the parser does not know is kept in `unknown` and handed to the
  // check. An unknown name among the grants is dropped instead, since it can grant nothing that
  // `required` could hold.
  for (const std::string& name : reach.capabilities) {
    if (auto capability = recipe_check::parse_recipe_capability(name))
      required.insert(*capability);
    else
      unknown.push_back(name);
  }
  recipe_check::CapabilitySet grants;
  for (const std::string& name : settings.grants) {
    if (auto capability = recipe_check::parse_recipe_capability(name)) grants.insert(*capability);
  }
  recipe::check_recipe_capabilities(required, unknown, grants, "this recording");

  // Everything that can refuse the script comes before this line, so a refused one neither purges
  // old test notebooks nor makes a new one.
  purge_builder_test_notebooks(kit, kit.env().now());
  // The run's row is made and marked running in the commit that makes the notebook's meta row.
  std::string run_id;
  const std::string notebook =
      create_builder_test_notebook(kit, [&](notebook_file::NotebookDb& db,
                                            const notebooks::NotebookSummary& made) {
        // The id is set through the captured reference, so it is filled in once the notebook has
        // been created, and the run context and later status updates use it. A failed insert
        // throws out of the creation, while a failed "running" mark is only logged.
        run_id = kit.env().new_uuid();
        db.insert_workflow_run(notebook_file::NewWorkflowRun{
            run_id, made.id, "builder-test", platform::format_utc_millis(kit.env().now())});
        set_run_status(
            kit, [&]() -> notebook_file::NotebookDb& { return db; }, run_id, "running",
            std::nullopt);
      }).id;
  // The test notebook is opened once for the rest of the call: the run's steps, their evidence
  // and the reading of its log all use that one open file.
  const auto hold = std::make_shared<notebooks::NotebookCallHold>(kit);

  std::vector<std::pair<std::string, json::Value>> params(request.params.begin(),
                                                          request.params.end());
  const recipe::RecipeRunContext run = recipe::recipe_run_context(
      notebook, kTestNotebookName, run_id,
      json::Value(json::Value::Object::from_unordered(std::move(params))), settings);
  const std::shared_ptr<chat::ChatHost> host = chat_host::make_kit_host(
      borrowed, notebooks::new_usage_meter(borrowed, notebook, "recipe"), nullptr, hold);
  // A script that fails is a result of the test, not a failure of this call: its text is kept, the
  // status is set, the evidence is collected and the reply says "passed": false.
  std::optional<std::string> error;
  try {
    (void)dalvo::run_dalvo_script(host, script, run);
  } catch (const std::exception& e) {
    error = chain_text(e);
  }
  set_run_status(
      kit, [&]() -> notebook_file::NotebookDb& { return hold->resolve(notebook); }, run_id,
      error ? "error" : "completed", error);

  // Starts as an empty array, so "steps" is an array in the reply even when the run wrote no log
  // or its log cannot be read.
  json::Value steps = json::Array();
  json::Value failure = nullptr;
  std::optional<std::string> screenshot;
  std::vector<chat::ArtifactEntry> artifacts;
  try {
    // Unlike a single unreadable artifact, a failure to list them ends the call. The run's final
    // status has been handled by then.
    artifacts = host->host_find_artifacts(notebook, {});
  } catch (const std::exception& e) {
    throw automation_error(e);
  }
  for (const chat::ArtifactEntry& artifact : artifacts) {
    if (artifact.artifact_type == "browser-run-log") {
      if (std::optional<json::Value> log = artifact_json(*host, notebook, artifact.id)) {
        const json::Value* listed = log->find("steps");
        steps = listed != nullptr && listed->is_array() ? *listed : json::Value(json::Array());
      }
    } else if (artifact.artifact_type == "browser-failure") {
      std::optional<json::Value> record = artifact_json(*host, notebook, artifact.id);
      if (!record) continue;
      failure = std::move(*record);
      const json::Value* shot = failure.find("screenshotArtifactId");
      if (shot == nullptr || !shot->is_string()) continue;
      const std::string shot_id(shot->as_string()->view());
      screenshot.reset();
      try {
        if (auto content = host->host_get_artifact(notebook, shot_id, {})) {
          screenshot = "data:image/png;base64," + crypto::base64_encode(content->content);
        }
      } catch (const std::exception&) {
        // The reply then carries no screenshot.
      }
    }
  }
  // Only a run without error unlocks saving, and only for this exact text: save_recipe and
  // save_recipe_edit pass their script to check_tested_draft.
  if (!error) remember_tested_draft(kit, script);

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("notebookId");
  w.string_value(notebook);
  w.key("runId");
  w.string_value(run_id);
  w.key("passed");
  w.bool_value(!error);
  w.key("steps");
  w.value(steps);
  write_text_or_null(w, "error", error);
  w.key("failure");
  // A script can leave a failure record and still finish without error. The record and its
  // screenshot are then withheld, so a passed reply carries no failure.
  w.value(error ? failure : json::Value(nullptr));
  write_text_or_null(w, "failureScreenshot", error ? screenshot : std::nullopt);
  w.end_object();
  return out;
}

RepairProposal propose_builder_fix(sdk::NorvaKit& kit, const BuilderFix& request) {
  // The local pointer keeps the host alive while build_repair_proposal works through a plain
  // reference to it.
  const std::shared_ptr<RepairHost> host =
      kit_repair_host(kit, request.notebook_id, request.run_id);
  return build_repair_proposal(*host, request, kit.env().now());
}

}  // namespace norva::browser_sessions
