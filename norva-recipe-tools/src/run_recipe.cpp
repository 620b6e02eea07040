/*
 * Runs one of an assistant's recipes with given values and reports its outputs, or draws the
 * recipe's input form in the chat. RunRecipe::call checks the key against its own list, reads the
 * values, loads the recipe and its declared inputs, and then branches. The form path hands these
 * to draw_recipe_form, whose submit settings put the filled values under the same "values" member
 * that a later call reads. The run path passes the values to the run host and lets run_report
 * fetch the outputs within a shared byte budget.
 */
#include "norva-recipe-tools/src/run_recipe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "norva-catalog/src/catalog_host.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/form_widget.hpp"
#include "norva-chat/src/widgets.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebook-tools/src/selected_source.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-recipe-check/src/error.hpp"
#include "norva-recipe-check/src/run_host.hpp"
#include "norva-recipe-tools/src/recipe_common.hpp"
#include "norva-recipe-tools/src/tool_error.hpp"

namespace norva::recipe_tools {

namespace {

using json::Value;

constexpr size_t kLeadNameChars = 120;
constexpr size_t kMediaTypeBytes = 80;

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// The text with its runs of Unicode white space made single spaces, trimmed at both ends.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  // A space is held back until the next other character comes. Leading white space finds out empty
  // and holds nothing, and trailing white space is dropped: "  a   b " gives "a b".
  bool pending_space = false;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const uint32_t cp = json::next_code_point(text, pos);
    if (json::is_unicode_white_space(cp)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

// Makes texts of the JSON types a caller may send: {"a":" x ","b":true,"c":"  ","d":null} gives a
// = "x" and b = "true". Blank texts, nulls, lists and objects are left out, so a form then shows
// the declared default for them. A values member that is not an object counts as none.
std::map<std::string, std::string> read_values(const Value& input) {
  std::map<std::string, std::string> values;
  const Value* given = input.find("values");
  const Value::Object* members = given ? given->as_object() : nullptr;
  if (!members) return values;
  for (const auto& [name, value] : *members) {
    if (const json::String* text = value.as_string()) {
      const std::string_view trimmed = json::trim_unicode(*text);
      if (!trimmed.empty()) values.emplace(std::string(name.view()), std::string(trimmed));
    } else if (value.is_number()) {
      values.emplace(std::string(name.view()), *value.number_text());
    } else if (const std::optional<bool> flag = value.as_bool()) {
      values.emplace(std::string(name.view()), *flag ? "true" : "false");
    }
  }
  return values;
}

// The media type of a non-text output as its note names it.
std::string output_kind(std::string_view media_type) {
  // The result goes into a sentence of the report, so the type has to be short, have one slash
  // with text on both sides, and hold plain characters. "image/png" passes; "text/plain;
  // charset=utf-8" fails on the semicolon and becomes "binary".
  const size_t slash = media_type.find('/');
  const bool shaped = media_type.size() <= kMediaTypeBytes && slash != std::string_view::npos &&
                      slash > 0 && slash + 1 < media_type.size() &&
                      media_type.find('/', slash + 1) == std::string_view::npos;
  const bool plain = std::all_of(media_type.begin(), media_type.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.' || c == '/';
  });
  return shaped && plain ? std::string(media_type) : std::string("binary");
}

// The listed count covers the entries in the report's outputs, including those without content; it
// can be lower than what the run produced.
struct RunReport {
  Value object = Value::object();
  size_t listed = 0;
};

// Lists the outputs in the order of the run's answer and fetches their content from the notebook
// until the budget is spent. A missing or non-text member reads as an empty string, so the output
// is still listed.
RunReport run_report(const chat::ChatContext& context, std::string_view notebook,
                     std::string_view recipe_key, std::string_view name, const Value& outcome,
                     std::stop_token stop) {
  Value outputs = Value::array();
  size_t budget = kRunContentBudget;
  size_t without_content = 0;
  const Value* listed = outcome.find("outputs");
  if (const Value::Array* items = listed ? listed->as_array() : nullptr) {
    for (const Value& item : *items) {
      // Outputs past this limit are left out altogether; the note at the end counts those listed
      // without content, not these.
      if (outputs.as_array()->size() == kRunOutputsListed) break;
      auto text_of = [&](std::string_view key) {
        const Value* member = item.find(key);
        return member && member->as_string() ? member->as_string()->str() : std::string();
      };
      Value output = Value::object();
      output["step"] = text_of("stepId");
      output["id"] = text_of("artifactId");
      output["type"] = text_of("artifactType");
      // With nothing left, the entry keeps its step, id and type, and the artifact is not fetched,
      // which saves a host read. The id is enough to read it later.
      if (budget == 0) {
        ++without_content;
        outputs.as_array()->push_back(std::move(output));
        continue;
      }
      const std::optional<chat::ArtifactContent> stored =
          context.get_artifact_in(notebook, text_of("artifactId"), stop);
      const std::string_view bytes =
          stored ? std::string_view(reinterpret_cast<const char*>(stored->content.data()),
                                    stored->content.size())
                 : std::string_view();
      if (!stored) {
        output["content"] = "";
      } else if (json::is_valid_utf8(bytes)) {
        // With 100 bytes of budget left and a larger limit per output, a text of 250 bytes gets at
        // most 100.
        const size_t allowance = std::min(budget, kOutputContentLimit);
        std::optional<Value> parsed;
        // JSON is parsed only when the whole text fits. A cut text could still parse and give a
        // wrong value, as 1234 cut to 12 would.
        if (bytes.size() <= allowance) {
          try {
            parsed = json::parse(bytes);
          } catch (const std::exception&) {
          }
        }
        if (parsed) {
          output["content"] = std::move(*parsed);
          // The charge is the stored size, which the test above holds within the allowance, so the
          // unsigned budget cannot wrap below zero.
          budget -= bytes.size();
        } else {
          const std::string_view kept = utf8_prefix(bytes, allowance);
          output["content"] = kept;
          budget -= kept.size();
        }
      } else {
        // Bytes that are not UTF-8 cannot stand in a JSON text, so a note takes their place; it
        // costs no budget.
        output["content"] = fmt::format(
            "[A {} file of {} bytes, not shown here. It is in the notebook under this id.]",
            output_kind(stored->mime_type), bytes.size());
      }
      outputs.as_array()->push_back(std::move(output));
    }
  }
  RunReport report;
  report.listed = outputs.as_array()->size();
  const Value* run_id = outcome.find("runId");
  report.object["recipeKey"] = recipe_key;
  report.object["name"] = name;
  report.object["runId"] = run_id && run_id->as_string() ? run_id->as_string()->str() : "";
  report.object["outputs"] = std::move(outputs);
  if (without_content > 0) {
    report.object["note"] = fmt::format(
        "{} output{} listed without content: the run's outputs filled what one result can "
        "carry. Read them from the notebook by id.",
        without_content, without_content == 1 ? " is" : "s are");
  }
  return report;
}

class RunRecipe final : public chat::Tool {
 public:
  // Making the tool also registers form_key_to_input under the tool's name, as the mapping for the
  // field keys of its forms.
  explicit RunRecipe(std::vector<std::string> keys) : keys_(std::move(keys)) {
    chat::set_form_key_mapping("run_recipe", form_key_to_input);
  }

  const chat::ToolRequirement& requirements() const override { return requirement_; }

  chat::ToolDefinition definition() const override {
    Value keys = Value::array();
    for (const std::string& key : keys_) keys.as_array()->push_back(Value(key));
    chat::ToolDefinition definition = tool_definition(
        "run_recipe",
        "Run one of this assistant's recipes in the chat's notebook, or draw its input form. "
        "Recipes: " +
            join(keys_, ", ") +
            ". Call it with form true to show the person the recipe's form, filled in with the "
            "values you already have; call it with the values to run the recipe at once and read "
            "its outputs.",
        R"({"type":"object","required":["recipeKey"],"properties":{)"
        R"("recipeKey":{"type":"string"},)"
        R"("values":{"type":"object","description":"The recipe's inputs by name, as texts.",)"
        R"("additionalProperties":{"type":"string"}},)"
        R"("form":{"type":"boolean","description":"True to draw the recipe's form in the chat )"
        R"(instead of running it."}}})");
    definition.input_schema["properties"]["recipeKey"]["enum"] = std::move(keys);
    return definition;
  }

  chat::ToolOutput call(Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const Value* key_value = input.find("recipeKey");
    const std::string key =
        key_value && key_value->as_string() ? key_value->as_string()->str() : std::string();
    // This test keeps the call to the tool's own recipes without relying on the schema's enum, and
    // it comes before the catalog is asked.
    if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) {
      return chat::ToolOutput::plain(fmt::format(
          "\"{}\" is not one of this assistant's recipes: {}.", key, join(keys_, ", ")));
    }
    const std::map<std::string, std::string> values = read_values(input);
    const std::optional<json::Value> recipe =
        context.service<catalog::CatalogHost>().host_get_recipe(key, std::nullopt, stop);
    if (!recipe) {
      return chat::ToolOutput::plain(
          fmt::format("The recipe \"{}\" is not in this install's catalog.", key));
    }
    const Value* name_value = recipe->find("name");
    const std::string name =
        name_value && name_value->as_string() ? name_value->as_string()->str() : std::string();
    const Value* bundle_text = recipe->find("bundleJson");
    const Value bundle = json::parse(
        bundle_text && bundle_text->as_string() ? bundle_text->as_string()->view() : "");
    std::vector<recipe_check::ParamDecl> params;
    // Both paths check the script's header first, so a recipe with a bad header is neither drawn
    // nor run. That failure leaves as RecipeToolError, while a recipe missing from the catalog is
    // answered with a text.
    if (const Value* script = bundle.find("script"); script && script->as_string()) {
      try {
        params = recipe_check::check_dalvo_header(script->as_string()->view()).params;
      } catch (const recipe_check::DalvoCheckError& e) {
        throw RecipeToolError(e.what());
      }
    }

    // Only a true boolean draws the form; false, a missing member or another type goes on to run
    // the recipe.
    if (const Value* form = input.find("form"); form && form->as_bool() == std::optional(true)) {
      if (context.spoken) {
        return chat::ToolOutput::plain(
            "No form is drawn on a call, where it cannot be filled in: ask for the values "
            "instead.");
      }
      return draw_recipe_form(context.host->host_env(), key, name, params, values);
    }

    const std::optional<notebook_tools::SelectedNotebook> source =
        notebook_tools::read_selected_source_notebook(context, stop);
    // Without a selected source notebook the run takes place in the context's own notebook, and
    // run_report fetches from the same one.
    const std::string notebook = source ? source->id : context.notebook_id;
    // The values go as texts and are not matched here against the declared inputs, so an
    // undeclared name reaches the run host too.
    Value submitted = Value::object();
    for (const auto& [input_name, text] : values) submitted[input_name] = text;
    Value outcome;
    // A failed run is answered with a text that carries its message. The report is built outside
    // the try, so a failure to fetch an output passes through instead.
    try {
      outcome = context.service<recipe_check::RecipeRunHost>().host_run_recipe_with_values(
          notebook, key, std::move(submitted), stop);
    } catch (const std::exception& e) {
      return chat::ToolOutput::plain("The recipe failed: " + chain_text(e));
    }
    RunReport report = run_report(context, notebook, key, name, outcome, stop);
    const std::string summary =
        fmt::format("Ran {} ({} output{}).", name, report.listed, report.listed == 1 ? "" : "s");
    const std::string content = json::to_string(report.object);
    std::optional<chat::ChatWidget> widget = chat::make_widget("recipe-run", report.object);
    return chat::ToolOutput::rich(summary, {inference::TextBlock{content}}, std::move(widget));
  }

 private:
  std::vector<std::string> keys_;
  chat::ToolRequirement requirement_ = skills({});
};

}  // namespace

std::string form_token(platform::Env& env) {
  const auto since = env.now().time_since_epoch();
  // A clock before the epoch would bring in a minus sign, so the time is held at 0 or above. The
  // counter is appended so that the token does not rest on the clock alone: 1000 ns and counter 7
  // give "f10007".
  const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return fmt::format("f{}{}", std::max<int64_t>(nanos, 0), chat::next_form_counter());
}

std::optional<std::string> form_key_to_input(std::string_view field_key) {
  // Accepted keys are 1 to 64 ASCII letters, digits or underscores and come back unchanged:
  // "loan_amount" passes, "loan-amount" gives none.
  if (field_key.empty() || field_key.size() > 64) return std::nullopt;
  const bool plain = std::all_of(field_key.begin(), field_key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!plain) return std::nullopt;
  return std::string(field_key);
}

// Reasons not to draw come back as plain texts naming the recipe. One input that does not fit
// gives up the whole form, since a form without it could not collect all the values.
chat::ToolOutput draw_recipe_form(platform::Env& env, std::string_view recipe_key,
                                  std::string_view name,
                                  const std::vector<recipe_check::ParamDecl>& params,
                                  const std::map<std::string, std::string>& values) {
  auto not_drawn = [&](std::string_view reason) {
    return chat::ToolOutput::plain(fmt::format("The {} form was not drawn: {}.", name, reason));
  };
  for (const recipe_check::ParamDecl& param : params) {
    if (param.list) {
      return not_drawn(
          fmt::format("its input \"{}\" is a list, which a chat form cannot hold", param.name));
    }
  }
  if (params.empty()) {
    return chat::ToolOutput::plain(fmt::format("{} takes no inputs: run it without a form.", name));
  }
  Value fields = Value::array();
  std::map<std::string, std::string> keys;
  std::map<std::string, std::string> prefills;
  for (const recipe_check::ParamDecl& param : params) {
    const std::string type = param.field.value_or("text");
    if (forms::parse_field_type(type) == forms::FieldType::Unknown) {
      return not_drawn(fmt::format("\"{}\" is not a form field type", type));
    }
    Value field = Value::object();
    field["key"] = param.name;
    field["label"] = param.label;
    field["type"] = type;
    field["required"] = param.required;
    if (param.hint) field["hint"] = *param.hint;
    fields.as_array()->push_back(std::move(field));
    keys[param.name] = param.name;
    const auto given = values.find(param.name);
    // A given value wins over the declared default. The length test comes after that choice, so a
    // given value that is too long leaves the field empty and does not bring the default back.
    const std::optional<std::string> prefill =
        given != values.end() ? std::optional(given->second) : param.default_value;
    if (prefill && json::char_count(*prefill) <= kPrefillChars) prefills[param.name] = *prefill;
  }
  const std::string collapsed = collapse_white_space(name);
  Value fixed = Value::object();
  // The fixed members are not among the fields the person fills in; recipeKey ties the submission
  // to this recipe, and the token marks this drawing of the form.
  fixed["form"] = form_token(env);
  fixed["recipeKey"] = recipe_key;
  Value schema = Value::object();
  schema["binding"] = json::parse(R"({"tool":"run_recipe"})");
  schema["fields"] = std::move(fields);
  schema["fixedInput"] = std::move(fixed);
  schema["format"] = uint64_t{1};
  schema["key"] = fmt::format("recipe-{}", recipe_key);
  // A name made of white space alone collapses to nothing, and the recipe key then serves as the
  // label.
  schema["label"] = collapsed.empty() ? std::string(recipe_key) : collapsed;
  // "placements" is the member the form reader takes; a form without its inline placement
  // would never pass the widget check.
  schema["placements"] = json::parse(R"(["inline"])");
  schema["version"] = uint64_t{1};
  // The member name "values" has to match what read_values looks up, or the filled fields would be
  // ignored when the form comes back.
  const chat::FormSubmit submit{
      "Run", fmt::format("Run {} with this form.", json::first_chars(collapsed, kLeadNameChars)),
      "values", keys};
  std::optional<chat::ChatWidget> widget =
      chat::form_widget(schema, submit, prefills, {}, std::nullopt);
  if (!widget) {
    return not_drawn("the form is too large, or carries values a drawn form cannot");
  }
  const std::string content = fmt::format(
      "The {} form is drawn in the chat, filled in with the values you gave. The person fills "
      "in the rest and sends it; their message then carries the values for run_recipe. If they "
      "would rather answer here, ask as usual.",
      name);
  return chat::ToolOutput::rich(fmt::format("Drew the {} form in the chat.", name),
                                {inference::TextBlock{content}}, std::move(widget));
}

chat::ToolHandle make_run_recipe(std::vector<std::string> recipe_keys) {
  return std::make_shared<RunRecipe>(std::move(recipe_keys));
}

}  // namespace norva::recipe_tools
