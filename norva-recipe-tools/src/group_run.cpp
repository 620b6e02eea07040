/*
 * Previews a batch run of one recipe over many notebooks and starts it only from the person's own
 * Run form. A call without confirm reads the notebooks, picks the recipe, sorts the notebooks by
 * readiness, saves a pending record with a new token and draws a form that carries the token.
 * Submitting the form calls the same tool again with confirm. That call requires the latest user
 * message to hold the same values and the newest pending record to equal the one it builds itself.
 * It then saves the record as consumed and only after that runs the batch; a record that does not
 * match leads to a new preview.
 */
#include "norva-recipe-tools/src/group_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/form_widget.hpp"
#include "norva-chat/src/tools/preview_gate.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/notebook_list_host.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/unicode_text.hpp"
#include "norva-recipe-tools/src/group_batch.hpp"
#include "norva-recipe-tools/src/recipe_common.hpp"
#include "norva-recipe-tools/src/tool_error.hpp"

namespace norva::recipe_tools {

namespace {

using json::Value;

// Open and consumed records share this type. Only the newest one is read, so each preview replaces
// the one before it and a consumed record closes its form.
constexpr std::string_view kPendingType = "group-run-pending";
// Compared with the tool named in a submission. definition() and the form's binding spell the same
// name out, so the three have to change together.
constexpr std::string_view kToolName = "run_recipe_on_group";
constexpr size_t kFootnoteNames = 5;
// Limit in characters for the sentence on the form, which contains a folder name or selection text
// of unknown length.
constexpr size_t kLeadChars = 200;

// Written for the model: it names the one way forward, a call without confirm, so that it does not
// simply try again with confirm set.
constexpr std::string_view kRefused =
    "Refused: nothing ran. A batch runs only from the user's own Run form message, with its "
    "values unchanged; a typed yes is not enough. Call run_recipe_on_group WITHOUT confirm to "
    "draw the form, and let the user press Run.";

// The arguments after reading, with defaults for whatever the input leaves out.
struct Args {
  // The recipeKey as given. In a preview it may be part of a key or name; with confirm it has to
  // be the full key.
  std::string query;
  bool confirm = false;
  bool selection = false;
  // Stays empty when the call brings no token, and an empty token never matches a pending record.
  std::string form;
};

// One counter per Readiness value. Together they add up to the number of notebooks in the source.
struct Counts {
  size_t ready = 0;
  size_t importing = 0;
  size_t error = 0;
  size_t missing = 0;
  size_t trashed = 0;
};

std::string capitalized_label(const BatchSource& source) {
  std::string label = source_label(source);
  // For "g" this computes 103 - 97 + 65 = 71, which is "G". It holds only for an ASCII lower-case
  // letter, so a new wording in source_label has to begin with one.
  label[0] = static_cast<char>(label[0] - 'a' + 'A');  // "group …" or "the selection …"
  return label;
}

// These words appear in the input schema, in the form's fixed values and in the pending record,
// and submission_proved compares them, so they must stay the same in all of these places.
std::string source_word(bool selection) { return selection ? "selection" : "group"; }

// The source's notebooks from its record, or the reply that there is none.
std::variant<BatchSource, std::string> read_source(const chat::ChatContext& context, bool selection,
                                                   std::stop_token stop) {
  // An absent record, text that is not JSON and a record of the wrong shape all get this one
  // reply, because the remedy is the same: choose the notebooks again.
  const std::string no_source =
      selection ? "No selection \u2014 run find_notebooks first."
                : "No group selected \u2014 select_notebook_group first, or pass source: "
                  "\"selection\" to run on find_notebooks' matches.";
  const std::optional<std::string> text =
      context.latest_artifact_text(selection ? "notebook-selection" : "source-group", stop);
  if (!text) return no_source;
  Value record;
  try {
    record = json::parse(*text);
  } catch (const std::exception&) {
    return no_source;
  }
  BatchSource source;
  source.group = !selection;
  const Value* notebooks = record.find("notebooks");
  // A selection without a notebooks array counts as no selection. A group needs its folder id and
  // name; if only its array is missing, it goes on and is reported as empty further down.
  if (selection) {
    if (!notebooks || !notebooks->is_array()) return no_source;
    const Value* described = record.find("described");
    source.label = described && described->as_string() ? described->as_string()->str()
                                                       : std::string("find_notebooks matches");
  } else {
    const Value* folder_id = record.find("folderId");
    const Value* folder_name = record.find("folderName");
    if (!folder_id || !folder_id->as_string() || !folder_name || !folder_name->as_string())
      return no_source;
    source.folder_id = folder_id->as_string()->str();
    source.label = folder_name->as_string()->str();
  }
  // A null scope means the conversation is not restricted. Otherwise only its own notebook and the
  // listed others pass, and entries outside it are dropped silently, even though the saved record
  // names them.
  const std::shared_ptr<const chat::ConversationScope> scope = context.host->host_notebook_scope();
  std::set<std::string, std::less<>> taken;
  if (notebooks && notebooks->is_array()) {
    for (const Value& element : *notebooks->as_array()) {
      const Value* id = element.find("notebookId");
      if (!id || !id->as_string()) continue;
      const std::string notebook_id = id->as_string()->str();
      if (scope && notebook_id != scope->own_notebook &&
          !scope->other_notebooks.contains(notebook_id)) {
        continue;
      }
      // Only a selection drops repeated ids, keeping the first. For a group the left side is
      // false, nothing is inserted and the list is taken as recorded.
      if (selection && !taken.insert(notebook_id).second) continue;
      const Value* name = element.find("notebookName");
      // A notebook without a name is shown under its id, so its row can still be told apart.
      source.notebooks.push_back(BatchNotebook{
          notebook_id, name && name->as_string() ? name->as_string()->str() : notebook_id});
    }
  }
  // Tested after the filters, so a source whose notebooks all lie outside the scope is reported as
  // empty too.
  if (source.notebooks.empty()) {
    return fmt::format("{} is empty \u2014 nothing to run.", capitalized_label(source));
  }
  return source;
}

// Returns a reference into `recipes`, so the caller must keep that vector alive and unchanged
// while it uses the result.
const InstallRecipe& choose_recipe(const std::vector<InstallRecipe>& recipes,
                                   const std::string& query) {
  // The exact key is tried first over the whole list. Without this pass the query "loan" could not
  // pick the recipe "loan" as long as a "loan-check" also exists, since both contain it.
  for (const InstallRecipe& recipe : recipes) {
    if (recipe.recipe_key == query) return recipe;
  }
  const std::string wanted = platform::unicode_lower(query);
  const InstallRecipe* match = nullptr;
  size_t matches = 0;
  for (const InstallRecipe& recipe : recipes) {
    if (platform::unicode_lower(recipe.recipe_key).find(wanted) != std::string::npos ||
        platform::unicode_lower(recipe.name).find(wanted) != std::string::npos) {
      // Remembers the first match and goes on counting, because the answer depends on whether
      // there is more than one.
      if (matches++ == 0) match = &recipe;
    }
  }
  if (matches == 0) {
    throw RecipeToolError(
        fmt::format("No recipe matches \"{}\". Use list_recipes for the available keys.", query));
  }
  // Several matches are refused and not settled by order, so a vague query cannot start the wrong
  // recipe.
  if (matches > 1) {
    throw RecipeToolError(fmt::format(
        "Multiple recipes match \"{}\"; use the exact recipe_key from list_recipes.", query));
  }
  return *match;
}

// Builds the record that links a preview to its submission. The preview saves it, and the
// confirming call builds it again from the current state and compares the two, so whatever is
// stored here must be the same in both calls.
Value pending_run_json(const BatchSource& source, std::string_view recipe_key,
                       std::string_view form, bool consumed) {
  std::vector<std::string> ids;
  for (const BatchNotebook& notebook : source.notebooks) ids.push_back(notebook.id);
  // Sorting makes the comparison ignore the order in the source: notebooks b, a and a, b give the
  // same record, while an added or removed one does not.
  std::sort(ids.begin(), ids.end());
  Value notebook_ids = Value::array();
  for (std::string& id : ids) notebook_ids.as_array()->push_back(Value(std::move(id)));
  Value record = Value::object();
  record["consumed"] = consumed;
  // A selection has no folder and stores a default value here, in place of an empty text.
  record["folderId"] = source.group ? Value(source.folder_id) : Value();
  record["form"] = form;
  record["notebookIds"] = std::move(notebook_ids);
  record["recipeKey"] = recipe_key;
  record["source"] = source_word(!source.group);
  return record;
}

// Whether the user's latest chat message is this tool's Run form submission with the call's
// values. Any failure to read the conversation counts as no submission.
bool submission_proved(const chat::ChatContext& context, const Args& args,
                       const InstallRecipe& chosen, std::stop_token stop) {
  std::optional<std::string> text;
  // Finding and reading the message sit in one try block, so any failure refuses the run; in doubt
  // nothing starts.
  try {
    const std::optional<std::string> latest =
        chat::latest_user_message(context, context.find_artifacts(stop), {}, stop);
    if (latest) text = context.read_artifact_text(*latest, stop);
  } catch (const std::exception&) {
    return false;
  }
  // The text must first be recognized as a form submission. JSON that merely looks right in a
  // typed message is not enough.
  if (!text || !chat::is_form_submission_text(*text)) return false;
  // The values are in the last line. From "Run the chosen recipe.\n{...}" only "{...}" is parsed;
  // a message of one line is parsed whole.
  std::string_view rest = json::trim_unicode(*text);
  if (const size_t feed = rest.rfind('\n'); feed != std::string_view::npos)
    rest = rest.substr(feed + 1);
  if (rest.ends_with('\r')) rest.remove_suffix(1);
  Value message;
  try {
    message = json::parse(rest);
  } catch (const std::exception&) {
    return false;
  }
  const Value* tool = message.find("tool");
  const Value* input = message.find("input");
  if (!tool || !tool->as_string() || tool->as_string()->view() != kToolName || !input ||
      !input->is_object()) {
    return false;
  }
  const Value* confirm = input->find("confirm");
  const Value* key = input->find("recipeKey");
  const Value* source = input->find("source");
  const Value* form = input->find("form");
  // confirm must be true, and recipeKey and form must be strings. The source may be missing, as it
  // has a default just below.
  if (!confirm || confirm->as_bool() != std::optional(true) || !key || !key->as_string() || !form ||
      !form->as_string()) {
    return false;
  }
  // "group" is also the default when call() reads its arguments, so leaving the source out means
  // the same on both sides.
  const std::string submitted_source =
      source && source->as_string() ? source->as_string()->str() : "group";
  // Each value of the call must equal the submitted one, so the model cannot swap the recipe,
  // source or token. The last test demands the full key: a part of a key that happens to match one
  // recipe is good for a preview, not for a run.
  return key->as_string()->view() == args.query &&
         submitted_source == source_word(args.selection) &&
         form->as_string()->view() == args.form && chosen.recipe_key == args.query;
}

std::string preview_lines(const InstallRecipe& recipe, const BatchSource& source,
                          const Counts& counts) {
  std::string text = fmt::format(
      "PREVIEW \u2014 nothing has run yet.\n  \u2022 recipe: \"{}\" v{} ({})\n  \u2022 {} \u2014 "
      "{} notebook(s) ready to run",
      recipe.name, recipe.version, recipe.recipe_key, source_label(source), counts.ready);
  // Groups with no notebooks are left out, so the preview lists only the skips that will happen.
  if (counts.importing > 0) {
    text += fmt::format(
        "\n  \u2022 {} notebook(s) still importing \u2014 they will be SKIPPED (re-run after the "
        "import finishes to cover them)",
        counts.importing);
  }
  if (counts.error > 0) {
    text += fmt::format("\n  \u2022 {} notebook(s) in ingest error \u2014 they will be SKIPPED",
                        counts.error);
  }
  if (counts.missing > 0) {
    text += fmt::format(
        "\n  \u2022 {} notebook(s) no longer exist in the library \u2014 they will be SKIPPED",
        counts.missing);
  }
  if (counts.trashed > 0) {
    text += fmt::format("\n  \u2022 {} notebook(s) are in the trash \u2014 they will be SKIPPED",
                        counts.trashed);
  }
  return text;
}

// Names the first ready notebooks and then the number of skips by reason. With seven ready ones it
// reads "Runs on A, B, C, D, E and 2 more."
std::string footnote_of(const BatchSource& source,
                        const std::map<std::string, Readiness, std::less<>>& readiness,
                        const Counts& counts) {
  std::vector<std::string> names;
  for (const BatchNotebook& notebook : source.notebooks) {
    const auto found = readiness.find(notebook.id);
    if (found != readiness.end() && found->second == Readiness::Ready)
      names.push_back(notebook.name);
  }
  std::string text = "Runs on ";
  // The smaller of the two numbers keeps the loop inside the list when fewer than five are ready.
  for (size_t i = 0; i < std::min(names.size(), kFootnoteNames); ++i)
    text += (i > 0 ? ", " : "") + names[i];
  if (names.size() > kFootnoteNames)
    text += fmt::format(" and {} more", names.size() - kFootnoteNames);
  text += ". ";
  std::vector<std::string> skips;
  if (counts.importing > 0) skips.push_back(fmt::format("{} still importing", counts.importing));
  if (counts.error > 0) skips.push_back(fmt::format("{} in ingest error", counts.error));
  if (counts.missing > 0)
    skips.push_back(fmt::format("{} no longer in the library", counts.missing));
  if (counts.trashed > 0) skips.push_back(fmt::format("{} in the trash", counts.trashed));
  if (!skips.empty()) {
    text += "Skips ";
    for (size_t i = 0; i < skips.size(); ++i) text += (i > 0 ? ", " : "") + skips[i];
    text += ". ";
  }
  return text + "One notebook at a time; it can't be stopped mid-batch.";
}

// Builds the form's schema as JSON and hands it to form_widget. The result may be empty, in which
// case preview() falls back to plain text.
std::optional<chat::ChatWidget> run_form(const std::vector<InstallRecipe>& recipes,
                                         const InstallRecipe& chosen, const BatchSource& source,
                                         const std::string& token, const std::string& footnote,
                                         size_t ready) {
  Value choices = Value::array();
  std::set<std::string, std::less<>> keys;
  for (const InstallRecipe& recipe : recipes) {
    // The submission carries only the key, so recipes sharing one key would be choices that cannot
    // be told apart. The first in the list gives the label.
    if (!keys.insert(recipe.recipe_key).second) continue;
    Value choice = Value::object();
    choice["value"] = recipe.recipe_key;
    choice["label"] = clip_detail(fmt::format("{} v{}", recipe.name, recipe.version));
    choices.as_array()->push_back(std::move(choice));
  }
  Value field = Value::object();
  field["key"] = "recipe";
  field["label"] = "Recipe";
  field["type"] = "select";
  field["choices"] = std::move(choices);
  // Values the person does not edit but which come back with the submission. The token leads to
  // the pending record, and confirm turns the next call into a run.
  Value fixed = Value::object();
  fixed["source"] = source_word(!source.group);
  fixed["confirm"] = true;
  fixed["form"] = token;
  Value schema = Value::object();
  schema["format"] = uint64_t{1};
  schema["key"] = "batch-run";
  schema["version"] = uint64_t{1};
  schema["requires"] = Value::array();
  schema["label"] = "Batch run";
  schema["placements"] = json::parse(R"(["inline"])");
  schema["binding"] = json::parse(R"({"tool":"run_recipe_on_group"})");
  // The form reader takes fixedInput at the top of the schema; the form's values, the token
  // among them, would not come back from inside the binding.
  schema["fixedInput"] = std::move(fixed);
  Value fields = Value::array();
  fields.as_array()->push_back(std::move(field));
  schema["fields"] = std::move(fields);
  const chat::FormSubmit submit{
      fmt::format("Run on {} notebook(s)", ready),
      std::string(json::first_chars(
          fmt::format("Run the chosen recipe on {}.", source_label(source)), kLeadChars)),
      std::nullopt,
      {{"recipe", "recipeKey"}}};
  // The previewed recipe is preselected. Choosing another one makes the rebuilt record differ from
  // the saved one, so that submission yields a fresh preview for the new recipe and no run.
  return chat::form_widget(schema, submit, {{"recipe", chosen.recipe_key}}, {}, footnote);
}

class RunRecipeOnGroup final : public chat::Tool {
 public:
  // Registers that the form field "recipe" stands for the argument recipeKey; other fields have no
  // mapping. It repeats the pair given to FormSubmit in run_form, so a renamed field has to change
  // in both places.
  RunRecipeOnGroup() {
    chat::set_form_key_mapping(kToolName, [](std::string_view key) -> std::optional<std::string> {
      if (key == "recipe") return "recipeKey";
      return std::nullopt;
    });
  }

  const chat::ToolRequirement& requirements() const override { return requirement_; }

  chat::ToolDefinition definition() const override {
    return tool_definition(
        "run_recipe_on_group",
        "Run one catalog recipe over many notebooks: the notebook group chosen with "
        "select_notebook_group, or the notebooks find_notebooks matched (source \"selection\"). "
        "Call it without confirm to preview the batch: it says which notebooks are ready and "
        "shows the person a Run form. Nothing runs until the person presses Run; their form "
        "submission brings the values back with confirm, and only that starts the batch, one "
        "notebook at a time. Never set confirm yourself: a typed yes is not enough.",
        R"({"type":"object","additionalProperties":false,"required":["recipeKey"],"properties":{)"
        R"("recipeKey":{"type":"string","description":"The recipe key from list_recipes."},)"
        R"("source":{"type":"string","enum":["group","selection"],"description":"Run on the )"
        R"(selected notebook group (the default) or on find_notebooks' matches."},)"
        R"("confirm":{"type":"boolean","description":"Set only by the Run form's )"
        R"(submission."},)"
        R"("form":{"type":"string","description":"The Run form's token, set by the form."}}})");
  }

  // The order of the checks matters: arguments, source, recipe and cap come first, then the proof
  // of the submission, then the pending record, and only then the run. Every path without a valid
  // confirmation ends before run_batch.
  chat::ToolOutput call(Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    Args args;
    const Value* key = input.find("recipeKey");
    // An empty key is refused here because choose_recipe looks for contained text, and an empty
    // text is contained in every key.
    if (!key || !key->as_string() || key->as_string()->empty()) {
      throw RecipeToolError("recipeKey is required \u2014 resolve it with list_recipes first.");
    }
    args.query = key->as_string()->str();
    const Value* confirm = input.find("confirm");
    // Only a true value confirms; anything else leads to a preview, the harmless side.
    args.confirm = confirm && confirm->as_bool() == std::optional(true);
    if (const Value* source = input.find("source"); source && source->as_string()) {
      const std::string word = source->as_string()->str();
      // A wrong word is an error and does not fall back to the group, which would preview
      // notebooks nobody asked for. A source that is absent or not a string leaves the default.
      if (word != "group" && word != "selection") {
        throw RecipeToolError(fmt::format("source must be group or selection, not \"{}\"", word));
      }
      args.selection = word == "selection";
    }

    auto read = read_source(context, args.selection, stop);
    if (auto* reply = std::get_if<std::string>(&read)) return chat::ToolOutput::plain(*reply);
    const BatchSource source = std::move(std::get<BatchSource>(read));
    const std::vector<InstallRecipe> recipes = list_install_recipes(context, stop);
    // `chosen` points into `recipes`, which therefore lives to the end of the call.
    const InstallRecipe& chosen = choose_recipe(recipes, args.query);
    // The cap counts all notebooks of the source, also those that would be skipped, and applies to
    // previews as well as runs.
    if (source.notebooks.size() > kBatchNotebookCap) {
      return chat::ToolOutput::plain(fmt::format(
          "{} has {} notebooks; a single run is capped at {}. {}", capitalized_label(source),
          source.notebooks.size(), kBatchNotebookCap,
          source.group ? "Split the group into smaller folders and run them one at a time."
                       : "Narrow the criteria with find_notebooks (a shorter date range, a name, "
                         "a folder) and run each part."));
    }
    if (const Value* form = input.find("form"); form && form->as_string())
      args.form = form->as_string()->str();

    // Spoken conversations are turned away before the proof, so the reply can name the real reason
    // and not ask for a form that is not drawn there.
    if (args.confirm && context.spoken) {
      return chat::ToolOutput::plain(
          "Nothing ran: a batch starts only from the person's Run form in the typed chat, never "
          "in a spoken conversation.");
    }
    // Comes before any save, so a refused confirm leaves an open preview as it was and its form
    // can still be used.
    if (args.confirm && !submission_proved(context, args, chosen, stop)) {
      return chat::ToolOutput::plain(std::string(kRefused));
    }

    // The library is read once per call. The counts, the preview and the batch all use this state,
    // so they agree with each other even if a notebook changes in the meantime.
    const std::vector<notebooks::NotebookListEntry> library =
        context.service<notebooks::NotebookListHost>().host_list_notebooks(stop);
    std::map<std::string, Readiness, std::less<>> readiness;
    Counts counts;
    for (const BatchNotebook& notebook : source.notebooks) {
      const Readiness state = readiness_of(library, notebook.id);
      // A repeated id overwrites its entry with the same state, while the counts still include it
      // each time.
      readiness.insert_or_assign(notebook.id, state);
      switch (state) {
        case Readiness::Ready: ++counts.ready; break;
        case Readiness::Importing: ++counts.importing; break;
        case Readiness::IngestError: ++counts.error; break;
        case Readiness::Missing: ++counts.missing; break;
        case Readiness::Trashed: ++counts.trashed; break;
      }
    }

    if (!args.confirm)
      return preview(context, recipes, chosen, source, readiness, counts, "", stop);

    const std::optional<std::string> pending = context.latest_artifact_text(kPendingType, stop);
    bool matches = false;
    if (pending && !args.form.empty()) {
      try {
        // The expected record has consumed set to false, so a used one differs in that member
        // alone and is turned down. A change in the recipe, the notebooks or the token shows up in
        // the same comparison.
        matches =
            json::parse(*pending) == pending_run_json(source, chosen.recipe_key, args.form, false);
      } catch (const std::exception&) {
      }
    }
    // The person did press Run, so the call answers with a new form and the reason in front, and
    // not with a bare refusal.
    if (!matches) {
      return preview(context, recipes, chosen, source, readiness, counts,
                     "Nothing ran: this Run form's recipe or notebooks no longer match its "
                     "preview, or it was already used. A fresh preview follows.\n",
                     stop);
    }
    // Marked as consumed before the batch starts. If this save throws, the call ends with nothing
    // run; after it, a later submission of the same form gets a preview and does not start the
    // batch again.
    const std::string used =
        json::to_string(pending_run_json(source, chosen.recipe_key, args.form, true));
    context.save_artifact(chat::NewArtifact{std::string(kPendingType),
                                            "application/json",
                                            chat::Bytes(used.begin(), used.end()),
                                            {}},
                          stop);
    // The form is used up by now even though nothing runs, so another attempt after the import
    // needs a new preview.
    if (counts.ready == 0) {
      return chat::ToolOutput::plain(fmt::format(
          "Nothing ran: none of the {} notebook(s) are ready ({} still importing, {} in error, "
          "{} missing, {} in the trash). Re-run once the import finishes.",
          source.notebooks.size(), counts.importing, counts.error, counts.missing, counts.trashed));
    }
    return chat::ToolOutput::plain(run_batch(context, source, chosen, readiness, stop));
  }

 private:
  // Saves the pending record first and draws the form second, as a form is worth nothing without a
  // record to compare it with. `lead` is put in front of the text and is empty for an ordinary
  // preview.
  static chat::ToolOutput preview(const chat::ChatContext& context,
                                  const std::vector<InstallRecipe>& recipes,
                                  const InstallRecipe& chosen, const BatchSource& source,
                                  const std::map<std::string, Readiness, std::less<>>& readiness,
                                  const Counts& counts, std::string_view lead,
                                  std::stop_token stop) {
    // Each preview gets a token of its own, so a form drawn earlier in the chat no longer matches
    // the newest record.
    const std::string token = batch_form_token(context.host->host_env());
    const std::string record =
        json::to_string(pending_run_json(source, chosen.recipe_key, token, false));
    bool saved = true;
    try {
      context.save_artifact(chat::NewArtifact{std::string(kPendingType),
                                              "application/json",
                                              chat::Bytes(record.begin(), record.end()),
                                              {}},
                            stop);
    } catch (const std::exception&) {
      // Remembered and not thrown, so the person still sees the preview, with a note that it
      // cannot be started.
      saved = false;
    }
    std::string text = std::string(lead) + preview_lines(chosen, source, counts);
    std::optional<chat::ChatWidget> widget;
    // The form needs a saved record, a typed chat and at least one ready notebook. If one of them
    // is missing, the text below explains why there is none.
    if (saved && !context.spoken && counts.ready > 0) {
      widget = run_form(recipes, chosen, source, token, footnote_of(source, readiness, counts),
                        counts.ready);
    }
    if (widget) {
      text +=
          "\nThe Run form is shown to the person. Nothing runs until they choose the recipe and "
          "press Run; their submission then calls run_recipe_on_group with confirm itself. Never "
          "call it with confirm yourself, and a typed yes is not enough. Tell them what the batch "
          "will do and which notebooks it skips.";
      // The full text goes to the content block; the short line beside it gives recipe, source and
      // ready count, for example "Batch preview: Check on group "May" (4 ready)."
      return chat::ToolOutput::rich(fmt::format("Batch preview: {} on {} ({} ready).", chosen.name,
                                                source_label(source), counts.ready),
                                    {inference::TextBlock{std::move(text)}}, std::move(widget));
    }
    if (!saved) {
      text +=
          "\nThe preview could not be kept in this chat, so no Run form is drawn and this batch "
          "can't start; preview it again.";
    }
    // A spoken chat gets its own hint, also when the save failed. The case after it can only mean
    // that run_form returned nothing, since the other conditions for a form were met.
    if (counts.ready > 0) {
      if (context.spoken) {
        text +=
            "\nA batch starts only from the Run form in the typed chat: ask the person to open "
            "this chat and run it there.";
      } else if (saved) {
        text += "\nThe Run form could not be drawn, so this batch can't start.";
      }
    } else {
      text += "\nNone of these notebooks is ready, so there is nothing to run yet.";
    }
    return chat::ToolOutput::plain(std::move(text));
  }

  // Names a single requirement, and a different one from that of the export, publish and removal
  // tools.
  chat::ToolRequirement requirement_ = skills({"profile:group-recipe-v2"});
};

}  // namespace

// Joins "f", the clock in milliseconds and a running number: 1700000000000 and 3 give
// "f17000000000003". The number separates previews made in the same millisecond, and being atomic
// it can be raised from several threads. It starts again at 0 with the process, where the clock
// keeps tokens apart.
std::string batch_form_token(platform::Env& env) {
  static std::atomic<uint64_t> counter{0};
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(env.now().time_since_epoch()).count();
  // A clock set before the epoch would give a minus sign; the lower bound of 0 keeps the token to
  // a letter and digits.
  return fmt::format("f{}{}", std::max<int64_t>(millis, 0), counter.fetch_add(1));
}

// The variant has no influence. Creating the tool also registers its form mapping, through the
// constructor.
chat::ToolHandle make_run_recipe_on_group(chat::ToolVariant) {
  return std::make_shared<RunRecipeOnGroup>();
}

}  // namespace norva::recipe_tools
