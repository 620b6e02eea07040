/*
 * Builds form widgets and checks their data against a constant table of tools and the key mappings
 * those tools register. check_form_data is the one gate: it reads the schema, finds the row its
 * binding names, checks fixed inputs and the submit object, and narrows the texts to show.
 * form_widget assembles the same data from C++ values, passes it through JSON text and then
 * through that gate. A form with fields passes only after set_form_key_mapping has registered a
 * mapping for its tool. The registry and the form counter are the only state that changes.
 */
#include "norva-chat/src/tools/form_widget.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <set>
#include <vector>

#include "norva-chat/src/text_rules.hpp"
#include "norva-chat/src/widgets.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/mutex.hpp"

namespace norva::chat {

namespace {

using Value = json::Value;

constexpr std::array<FixedInputRule, 2> kOrderInputs = {
    {{"product_id", FixedInputKind::WholeNumber}, {"form", FixedInputKind::Word}}};
constexpr std::array<FixedInputRule, 4> kLoanModInputs = {{{"loan", FixedInputKind::WholeNumber},
                                                           {"kind", FixedInputKind::Word},
                                                           {"step", FixedInputKind::Word},
                                                           {"form", FixedInputKind::Word}}};
constexpr std::array<FixedInputRule, 2> kRecipeInputs = {
    {{"recipeKey", FixedInputKind::Key}, {"form", FixedInputKind::Word}}};
constexpr std::array<FixedInputRule, 3> kGroupRunInputs = {{{"source", FixedInputKind::Word},
                                                            {"confirm", FixedInputKind::Word},
                                                            {"form", FixedInputKind::Word}}};
constexpr std::array<FixedInputRule, 2> kImportInputs = {
    {{"confirm", FixedInputKind::Word}, {"form", FixedInputKind::Word}}};
constexpr std::array<FixedInputRule, 2> kRoleInputs = {
    {{"source", FixedInputKind::Word}, {"form", FixedInputKind::Word}}};

// Each row's span views one of the constant arrays above, so rows and pointers to them stay valid
// for the whole run. A row with std::nullopt has no argument that wraps the field values, so its
// field names must not clash with its fixed inputs.
constexpr std::array<FormTool, 6> kFormTools = {{
    {"memberclose_place_order", kOrderInputs, "properties"},
    {"loan_mod_submit", kLoanModInputs, "fields"},
    {"run_recipe", kRecipeInputs, "values"},
    {"run_recipe_on_group", kGroupRunInputs, std::nullopt},
    {"import_documents", kImportInputs, std::nullopt},
    {"claim_context_role", kRoleInputs, "fields"},
}};

// Holds the registered mappings under one lock. get hands out a copy, so the caller runs the
// mapping after the lock is released, and a mapping that itself reaches the registry does not
// deadlock.
class Mappings {
 public:
  void set(std::string_view tool, FormKeyMapping mapping) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    // An empty function is erased rather than stored, so get answers the same for a mapping taken
    // away as for one never set.
    if (mapping) {
      mappings_.insert_or_assign(std::string(tool), std::move(mapping));
    } else {
      mappings_.erase(std::string(tool));
    }
  }
  FormKeyMapping get(std::string_view tool) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    const auto found = mappings_.find(tool);
    return found == mappings_.end() ? FormKeyMapping() : found->second;
  }

 private:
  Mutex mutex_;
  std::map<std::string, FormKeyMapping, std::less<>> mappings_ GUARDED_BY(mutex_);
};

Mappings& mappings() {
  // Being local to the function, the registry is built on first use, so a registration made during
  // static initialisation finds it ready.
  static NoDestructor<Mappings> registry;
  return *registry;
}

const FormTool* find_form_tool(std::string_view tool) {
  for (const FormTool& row : kFormTools) {
    if (row.tool == tool) return &row;
  }
  return nullptr;
}

// The boolean false is refused: it fails the first test and is no string. "rate30" passes, while
// "Rate" and "two words" do not.
bool is_word(const Value& v) {
  if (v.as_bool() == std::optional<bool>(true)) return true;
  const json::String* s = v.as_string();
  if (!s || s->empty() || s->size() > 40) return false;
  return std::all_of(s->begin(), s->end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool fits_kind(const Value& v, FixedInputKind kind) {
  switch (kind) {
    case FixedInputKind::WholeNumber:
      // Kept number texts are fractions, exponents, -0 and integers beyond 64 bits.
      return v.is_number() && v.kept_number_text().empty() && v.as_u64().has_value();
    case FixedInputKind::Word: return is_word(v);
    case FixedInputKind::Key: {
      const json::String* s = v.as_string();
      return s && is_key_text(*s);
    }
  }
  // Reached only for a value outside the enumerators, which fits nothing.
  return false;
}

bool is_input_key(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Keeps those members of `given` (which may be missing) that name a field of the schema and
// hold a non-empty string no longer than `max` characters; nothing unless `given` is an object.
std::optional<Value> shown_texts(const Value* given, const FormSchema& schema, size_t max,
                                 bool drop_hidden) {
  Value out = Value::object();
  // A missing member gives an empty object and the form goes on, while a member of another type
  // gives nothing and the caller refuses the whole form.
  if (!given) return out;
  const Value::Object* members = given->as_object();
  if (!members) return std::nullopt;
  for (const auto& [key, value] : *members) {
    const FormField* field = forms::find_field(schema, key);
    const json::String* text = value.as_string();
    // An entry that does not qualify is left out alone; it does not refuse the form.
    if (!field || !text || text->empty() || json::char_count(*text) > max) continue;
    // Set for the filled-in values, so text for a sensitive or tax-id field never reaches the
    // checked data. It is off for problem messages, which such fields may still carry.
    if (drop_hidden &&
        (field->sensitive || field->type == FieldType::TaxId || has_control_char(*text))) {
      continue;
    }
    out[key] = value;
  }
  return out;
}

// The checked "submit" object, or nothing.
std::optional<Value> check_submit(const Value* submit, const FormSchema& schema,
                                  const FormTool& row, const FormKeyMapping& mapping) {
  if (!submit || !submit->is_object()) return std::nullopt;
  auto label = plain_text(submit->find("label"), 40);
  auto lead = plain_text(submit->find("lead"), 200);
  if (!label || !lead) return std::nullopt;

  std::optional<std::string> input_key;
  if (const Value* given = submit->find("inputKey")) {
    const json::String* s = given->as_string();
    // The given key must equal the row's own, and the branch below refuses a row that has one when
    // none is given. So loan_mod_submit needs exactly "fields", and import_documents must give no
    // "inputKey" at all.
    if (!s || !is_input_key(*s) || row.input_key != std::optional<std::string_view>(*s))
      return std::nullopt;
    input_key = s->str();
  } else if (row.input_key) {
    return std::nullopt;
  }

  const Value* keys = submit->find("keys");
  const Value::Object* key_members = keys ? keys->as_object() : nullptr;
  // Equal counts, a lookup for each field and the distinct names required below together make
  // "keys" match the fields one to one, with no member left over.
  if (!key_members || key_members->size() != schema.fields.size()) return std::nullopt;
  std::set<std::string, std::less<>> names;
  for (const FormField& field : schema.fields) {
    const Value* member = keys->find(field.key);
    const json::String* name = member ? member->as_string() : nullptr;
    if (!name || name->empty() || name->size() > 200) return std::nullopt;
    const std::optional<std::string> mapped =
        mapping ? mapping(field.key) : std::optional<std::string>();
    // The form may only repeat the name the tool's mapping gives. Without a mapping there is no
    // such name, and the first field already refuses the form.
    if (!mapped || *mapped != name->view()) return std::nullopt;
    // Two fields under one argument name would overwrite each other when submitted.
    if (!names.insert(*mapped).second) return std::nullopt;
    // Without an input key the field values are arguments beside the fixed inputs. A
    // run_recipe_on_group form that fixes "source" is therefore refused if a field also maps to
    // "source".
    if (!input_key && schema.fixed_input.contains(*mapped)) return std::nullopt;
  }
  // No current row allows a fixed input named like its input key, so this matters once a row is
  // added or changed.
  if (input_key && schema.fixed_input.contains(*input_key)) return std::nullopt;

  // Rebuilt from the checked parts, so unknown members of the given submit object are not carried
  // over.
  Value out = Value::object();
  out["label"] = std::move(*label);
  out["lead"] = std::move(*lead);
  if (input_key) out["inputKey"] = *input_key;
  out["keys"] = *keys;
  return out;
}

}  // namespace

std::span<const FormTool> form_tools() noexcept { return kFormTools; }

bool set_form_key_mapping(std::string_view tool, FormKeyMapping mapping) {
  // An unknown tool is turned away before anything is stored, so the registry holds only names
  // from the table.
  if (!find_form_tool(tool)) return false;
  mappings().set(tool, std::move(mapping));
  return true;
}

std::optional<Value> check_form_data(const Value& data, const FormSchemaReader& reader) {
  if (!data.is_object()) return std::nullopt;
  const Value* schema_value = data.find("schema");
  if (!schema_value || !reader) return std::nullopt;
  FormSchema schema;
  try {
    // The reader takes text, so the schema value is written out first. Whatever standard exception
    // it throws becomes a plain refusal.
    schema = reader(json::to_string(*schema_value));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (schema.binding.kind != FormBinding::Kind::Tool) return std::nullopt;
  const FormTool* row = find_form_tool(schema.binding.name);
  if (!row) return std::nullopt;
  for (const auto& input : schema.fixed_input) {
    // Each fixed input given must have a rule in the row and fit its kind, but none is required to
    // be present. run_recipe may omit "recipeKey", while import_documents is refused if it carries
    // "source".
    const auto rule = std::find_if(row->fixed_inputs.begin(), row->fixed_inputs.end(),
                                   [&](const FixedInputRule& r) { return r.name == input.first; });
    if (rule == row->fixed_inputs.end() || !fits_kind(input.second, rule->kind))
      return std::nullopt;
  }
  for (const FormField& field : schema.fields) {
    for (const FormChoice& choice : field.choices) {
      if (json::char_count(choice.value) > 64) return std::nullopt;
    }
  }
  if (std::find(schema.placements.begin(), schema.placements.end(), Placement::Inline) ==
      schema.placements.end()) {
    return std::nullopt;
  }
  if (schema.mode_field) return std::nullopt;

  auto submit = check_submit(data.find("submit"), schema, *row, mappings().get(row->tool));
  if (!submit) return std::nullopt;
  auto values = shown_texts(data.find("values"), schema, 500, true);
  auto problems = shown_texts(data.find("problems"), schema, 300, false);
  const OptionalText footnote = optional_text(data.find("footnote"), 600);
  if (!values || !problems || !footnote.accepted) return std::nullopt;

  Value out = Value::object();
  // The value as given goes out, not the parsed schema, which served only for the checks.
  out["schema"] = *schema_value;
  out["submit"] = std::move(*submit);
  out["values"] = std::move(*values);
  out["problems"] = std::move(*problems);
  if (footnote.text) out["footnote"] = *footnote.text;
  return out;
}

std::optional<ChatWidget> form_widget(const Value& schema, const FormSubmit& submit,
                                      const std::map<std::string, std::string>& values,
                                      const std::map<std::string, std::string>& problems,
                                      const std::optional<std::string>& footnote,
                                      const FormSchemaReader& reader) {
  Value submit_value = Value::object();
  submit_value["label"] = submit.label;
  submit_value["lead"] = submit.lead;
  if (submit.input_key) submit_value["inputKey"] = *submit.input_key;
  if (!submit.keys.empty()) {
    Value keys = Value::object();
    for (const auto& [field, name] : submit.keys) keys[field] = name;
    submit_value["keys"] = std::move(keys);
  }
  auto texts = [](const std::map<std::string, std::string>& map) {
    Value out = Value::object();
    for (const auto& [key, text] : map) out[key] = text;
    return out;
  };
  Value data = Value::object();
  data["schema"] = schema;
  data["submit"] = std::move(submit_value);
  data["values"] = texts(values);
  data["problems"] = texts(problems);
  // The check below is given the same limit of 600, so clipping here keeps a long footnote from
  // refusing the whole form.
  if (footnote) data["footnote"] = clip_text(*footnote, 600);

  std::string text;
  text.reserve(128);
  write_widget_json(ChatWidget{"form", std::move(data)}, text);
  // The size is taken before check_form_data narrows the data, so values that it would drop still
  // count towards the limit.
  if (text.size() > kWidgetTextLimit) return std::nullopt;
  ChatWidget widget;
  try {
    widget = read_chat_widget(text);
  } catch (const json::Error&) {
    return std::nullopt;
  }
  auto checked = check_form_data(widget.data, reader);
  if (!checked) return std::nullopt;
  // The narrowed data replaces what was read back, so the widget carries no value that the check
  // dropped.
  widget.data = std::move(*checked);
  return widget;
}

uint64_t next_form_counter() noexcept {
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1);
}

std::string next_form_id(platform::Env& env) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(env.now().time_since_epoch()).count();
  // A clock set before 1970 counts as 0, so the id stays letters and digits.
  return fmt::format("f{:x}{:x}", millis < 0 ? 0 : millis, next_form_counter());
}

}  // namespace norva::chat
