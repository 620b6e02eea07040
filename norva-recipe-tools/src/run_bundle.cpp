/*
 * Checks a test run's inputs one after another, runs the chat's newest bundle, and turns the
 * result into a short text report. RunStarlarkBundle::call settles the role binding through
 * check_context_roles, then the bundle, the source notebook and the owned host; the first that is
 * missing or refused ends the call with a text before the script runs. Two notebooks take part:
 * the script works in the selected source notebook, while its connector calls use the chat's own.
 * The tool keeps nothing between calls.
 */
#include "norva-recipe-tools/src/run_bundle.hpp"

#include <fmt/format.h>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-context/src/roles.hpp"
#include "norva-dalvo/src/road/script_run.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebook-tools/src/selected_source.hpp"
#include "norva-notebooks/src/notebook_list_host.hpp"
#include "norva-recipe-check/src/run_host.hpp"
#include "norva-recipe-tools/src/recipe_common.hpp"
#include "norva-recipe/src/run.hpp"

namespace norva::recipe_tools {

namespace {

using json::Value;
using RoleBinding = std::map<std::string, std::string, std::less<>>;

// Runs a recipe bundle of the chat as the script run of a workflow would, in `notebook` with
// the role binding and the run settings, every built-in going through `host`; its connector
// calls bring files into, and read artifacts of, the chat's own notebook `chat_notebook`.
recipe::ScriptRunResult run_chat_bundle(const std::shared_ptr<chat::ChatHost>& host,
                                        std::string_view bundle_text, const std::string& notebook,
                                        std::optional<std::string> notebook_name,
                                        const std::string& chat_notebook, RoleBinding roles,
                                        const recipe_check::RecipeRunSettings& settings,
                                        std::stop_token stop) {
  recipe::RecipeRunContext run = recipe::recipe_run_context(notebook, std::move(notebook_name),
                                                            std::nullopt, std::nullopt, settings);
  run.connector_notebook_id = chat_notebook;
  // The binding is moved into a shared constant map, so whoever holds the run context reads the
  // same roles and cannot change them through it.
  run.bound_roles = std::make_shared<const RoleBinding>(std::move(roles));
  return dalvo::run_recipe_bundle_dalvo(host, bundle_text, run, std::move(stop));
}

// The name is optional for the run: a failed listing, an unknown id and a blank name all give
// none, and the run goes on.
std::optional<std::string> library_name(const chat::ChatContext& context, std::string_view id,
                                        std::stop_token stop) {
  try {
    for (const notebooks::NotebookListEntry& entry :
         context.service<notebooks::NotebookListHost>().host_list_notebooks(stop)) {
      if (entry.id != id) continue;
      if (json::is_blank(entry.name)) return std::nullopt;
      return entry.name;
    }
  } catch (const std::exception&) {
    // The run goes on without the library's name.
  }
  return std::nullopt;
}

class RunStarlarkBundle final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return requirement_; }

  chat::ToolDefinition definition() const override {
    return tool_definition(
        "run_starlark_bundle",
        "Test-run the newest recipe bundle built in this chat (build_starlark_bundle) against "
        "the chat's source notebook, and report the script's result and the artifacts it saved. "
        "Bind the context roles the recipe's CONTEXT names to context sources of this machine "
        "with contextRoles.",
        R"({"type":"object","additionalProperties":false,"properties":{)"
        R"("contextRoles":{"type":"object","additionalProperties":{"type":"string"},)"
        R"("description":"Role name to the sourceId of a context source (from )"
        R"(list_context_sources), for each role the recipe's CONTEXT declares."}}})");
  }

  chat::ToolOutput call(Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    RoleBinding roles;
    // A null contextRoles counts as not given, so the recipe runs with an empty binding; any other
    // value that is not an object is refused.
    if (const Value* given = input.find("contextRoles"); given && !given->is_null()) {
      const Value::Object* members = given->as_object();
      if (!members) {
        return chat::ToolOutput::plain("contextRoles must be an object of role \u2192 sourceId.");
      }
      for (const auto& [role, value] : *members) {
        auto checked = check_context_roles(role.view(), value);
        // The first bad role ends the call, so no run starts with part of its binding. Because
        // check_context_roles accepts a name only in its normal form, two spellings of one role
        // cannot both land in the map.
        if (auto* refusal = std::get_if<std::string>(&checked))
          return chat::ToolOutput::plain(std::move(*refusal));
        roles.insert(std::move(std::get<0>(checked)));
      }
    }
    // The text is read once here and handed to the run, so a bundle built later does not change
    // what this run executes.
    const std::optional<std::string> bundle = context.latest_artifact_text("recipe-bundle", stop);
    if (!bundle) {
      return chat::ToolOutput::plain(
          "No recipe bundle found \u2014 run build_starlark_bundle first to seal one.");
    }
    const std::optional<notebook_tools::SelectedNotebook> source =
        notebook_tools::read_selected_source_notebook(context, stop);
    if (!source) {
      return chat::ToolOutput::plain(
          "No source notebook is selected: choose one with select_source_notebook, then run "
          "again.");
    }
    // This test has to stay ahead of the settings read and the run, which both go through
    // shared_host.
    if (!context.shared_host) {
      return chat::ToolOutput::plain(
          "This run surface can't execute Starlark bundles (no owned host handle). Build and "
          "publish the bundle, then run it from the notebook's Run Workflow menu.");
    }
    const recipe_check::RecipeRunSettings settings =
        context.shared_host->service<recipe_check::WorkstationHost>().recipe_run_settings(stop);
    // No catch surrounds the run: its failure leaves the tool as an exception, unlike the refusals
    // above. The source notebook's id goes in as the run's notebook and the session id as the
    // connector notebook.
    const recipe::ScriptRunResult result = run_chat_bundle(
        context.shared_host, *bundle, source->id, library_name(context, source->id, stop),
        context.session_id(), std::move(roles), settings, stop);

    std::string out = fmt::format("Ran the Starlark recipe against \"{}\".\n", source->name);
    const std::string value = result.value ? json::to_string(*result.value) : "null";
    const size_t chars = json::char_count(value);
    // The limit counts characters, not bytes: a result of 4000 characters is shown whole, one of
    // 4001 is cut to the first 4000 with both numbers named. A cut result may no longer be valid
    // JSON.
    if (chars <= kResultChars) {
      out += fmt::format("  \u2022 result: {}\n", value);
    } else {
      out += fmt::format("  \u2022 result (first {} of {} chars): {}\n", kResultChars, chars,
                         json::first_chars(value, kResultChars));
    }
    if (result.artifacts.empty()) {
      out += "  \u2022 artifacts: none persisted\n";
      return chat::ToolOutput::plain(std::move(out));
    }
    out += fmt::format("  \u2022 artifacts ({}):\n", result.artifacts.size());
    // The pair prints in reverse: its second part leads and its first goes in the brackets.
    for (const auto& [first, second] : result.artifacts) {
      out += fmt::format("      - {} ({})\n", second, first);
    }
    out +=
        "These artifacts were saved in the source notebook by this test run; read them with "
        "read_source_notebook_artifact before you publish.\n";
    return chat::ToolOutput::plain(std::move(out));
  }

 private:
  chat::ToolRequirement requirement_ = skills({"starlark-recipe-authoring"});
};

}  // namespace

std::variant<std::pair<std::string, std::string>, std::string> check_context_roles(
    std::string_view role, const Value& value) {
  const std::optional<std::string> normal = context::normalize_context_role(role);
  // A name that differs from its normal form is refused, not corrected, so the binding holds role
  // names exactly as the caller wrote them.
  if (!normal || *normal != role) {
    return fmt::format("Nothing ran: {} is not a role name (lowercase letters, digits and -).",
                       json::debug_quoted(role));
  }
  const json::String* source = value.as_string();
  if (!source || json::is_blank(*source)) {
    return fmt::format("Nothing ran: bind {} to a sourceId string from list_context_sources.",
                       json::debug_quoted(role));
  }
  // Trimming happens after the blank test, so the source id is not empty: "  src-1 " becomes
  // "src-1". Whether such a source exists is not checked here.
  return std::make_pair(std::string(role), std::string(json::trim_unicode(*source)));
}

chat::ToolHandle make_run_starlark_bundle(chat::ToolVariant) {
  return std::make_shared<RunStarlarkBundle>();
}

}  // namespace norva::recipe_tools
