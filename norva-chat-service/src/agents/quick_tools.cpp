/*
 * Computes an agent's quick tools from its registry. quick_tools takes one of two paths: with a
 * chip arrangement, chip_quick_tool fits each chip to one of its tool's forms; without one, the
 * forms of the permitted tools are copied as declared. On the chip path the fields are settled
 * first, because the fixed inputs and the groups are both filtered against them. The requirement
 * and permission checks here also serve the capability cards.
 */
#include "norva-chat-service/src/agents/quick_tools.hpp"

#include <algorithm>
#include <variant>

namespace norva::chat_service {

namespace {

using Forms = std::vector<chat::QuickToolChip>;

// An empty form list counts as no forms, so a non-null result holds at least one.
const Forms* forms_of(const chat::ToolRegistry& registry, std::string_view tool) {
  auto it = registry.chips.find(tool);
  return it == registry.chips.end() || it->second.empty() ? nullptr : &it->second;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool has_field(const std::vector<QuickToolField>& fields, std::string_view name) {
  return std::any_of(fields.begin(), fields.end(),
                     [&](const QuickToolField& f) { return f.name == name; });
}

std::vector<QuickToolField> declared_fields(const chat::QuickToolChip& form) {
  std::vector<QuickToolField> fields;
  for (const chat::ChipInput& input : form.inputs) fields.push_back(clone_form_field(input));
  return fields;
}

// The form's fixed inputs are copied as declared, without the keeps_fixed filter that chips go
// through, and default_on stays false.
QuickTool declared_quick_tool(std::string_view tool, const chat::QuickToolChip& form) {
  QuickTool out;
  out.tool = std::string(tool);
  out.label = form.label;
  out.icon = form.icon;
  out.fields = declared_fields(form);
  out.groups = form.groups;
  out.fixed_input = form.fixed_input;
  out.settings_artifact_type = form.settings_panel;
  return out;
}

// A single form is taken whatever the chip says. With several, an equal set of fixed inputs wins
// over an equal label, so a chip that was given its own label still finds its form. Null means
// that nothing matched, and the chip then gives no quick tool.
const chat::QuickToolChip* choose_form(const Forms& forms, const chat::QuickToolArrangement& chip) {
  if (forms.size() == 1) return &forms.front();
  if (!chip.fixed_input.empty()) {
    for (const chat::QuickToolChip& form : forms) {
      if (form.fixed_input == chip.fixed_input) return &form;
    }
  }
  for (const chat::QuickToolChip& form : forms) {
    if (form.label == chip.label) return &form;
  }
  return nullptr;
}

std::vector<QuickToolField> chip_fields(const Forms& forms, const chat::QuickToolChip& chosen,
                                        const chat::QuickToolArrangement& chip) {
  // A chip that lists no fields at all shows the chosen form as declared, every field on.
  if (chip.on_fields.empty() && chip.off_fields.empty()) return declared_fields(chosen);
  std::vector<QuickToolField> merged = declared_fields(chosen);
  for (QuickToolField& field : union_form_fields(forms)) {
    // The chosen form's own field wins over one of the same name in another form, and its fields
    // come first.
    if (!has_field(merged, field.name)) merged.push_back(std::move(field));
  }
  std::vector<QuickToolField> out;
  for (QuickToolField& field : merged) {
    // The chip's lists select fields but do not order them, and the on list wins when both name a
    // field. With chosen fields a, b, another form's b, c, on [c] and off [a], the result is a
    // off, c on, and b is dropped.
    if (contains(chip.on_fields, field.name)) {
      field.on = true;
    } else if (contains(chip.off_fields, field.name)) {
      field.on = false;
    } else {
      continue;
    }
    out.push_back(std::move(field));
  }
  // A form with a settings panel gets back the inputs the chip left out, switched off and at the
  // end. In the example above b would return after c.
  if (chosen.settings_panel && !chosen.inputs.empty()) {
    for (const chat::ChipInput& input : chosen.inputs) {
      if (has_field(out, input.key)) continue;
      QuickToolField field = clone_form_field(input);
      field.on = false;
      out.push_back(std::move(field));
    }
  }
  return out;
}

// A fixed input is dropped when the tool takes no such input, when a field of the quick tool
// asks for it, or when it is (or holds) a sensitive input.
bool keeps_fixed(std::string_view name, const json::Value::Object* properties,
                 const std::vector<QuickToolField>& fields,
                 const std::vector<std::string>& sensitive) {
  if (properties == nullptr || properties->find(name) == properties->end()) return false;
  if (has_field(fields, name)) return false;
  for (const std::string& key : sensitive) {
    if (key == name) return false;
    // Catches a sensitive key nested inside the fixed input: with "account.iban" sensitive, a
    // fixed "account" is dropped because it would carry the nested value, while "acc" is not
    // matched since the next character is not a dot.
    if (key.size() > name.size() && key.compare(0, name.size(), name) == 0 &&
        key[name.size()] == '.')
      return false;
  }
  return true;
}

std::vector<forms::FormGroup> chip_groups(const Forms& forms, const chat::QuickToolChip& chosen,
                                          const std::vector<QuickToolField>& fields) {
  std::vector<const forms::FormGroup*> candidates;
  for (const forms::FormGroup& group : chosen.groups) candidates.push_back(&group);
  // This passes over the chosen form's groups a second time, which adds nothing because their
  // fields are already in placed.
  for (const chat::QuickToolChip& form : forms) {
    for (const forms::FormGroup& group : form.groups) candidates.push_back(&group);
  }
  std::vector<forms::FormGroup> out;
  std::vector<std::string> placed;
  for (const forms::FormGroup* group : candidates) {
    std::vector<std::string> names;
    for (const std::string& name : group->fields) {
      // Each field lands in one group at most, the first that claims it, so the chosen form's
      // grouping takes precedence over the other forms'.
      if (!has_field(fields, name) || contains(placed, name)) continue;
      placed.push_back(name);
      names.push_back(name);
    }
    if (names.empty()) continue;
    auto same_key = std::find_if(out.begin(), out.end(),
                                 [&](const forms::FormGroup& g) { return g.key == group->key; });
    // Groups of different forms with the same key are joined under the label of the first one.
    if (same_key != out.end()) {
      same_key->fields.insert(same_key->fields.end(), names.begin(), names.end());
    } else {
      out.push_back(forms::FormGroup{group->key, group->label, std::move(names)});
    }
  }
  return out;
}

}  // namespace

RequirementKind requirement_kind(const chat::ToolRequirement& requirement) noexcept {
  if (std::holds_alternative<chat::AgentsRequirement>(requirement))
    return RequirementKind::Restricted;
  if (std::holds_alternative<chat::CredentialsRequirement>(requirement))
    return RequirementKind::Requires;
  return RequirementKind::None;
}

QuickToolField clone_form_field(const chat::ChipInput& input) {
  QuickToolField field;
  field.name = input.key;
  field.label = input.label;
  field.options = input.choices;
  field.placeholder = input.hint;
  field.required = input.required;
  field.sensitive = input.sensitive;
  field.on = true;
  const forms::FieldType kind = forms::parse_field_type(input.type);
  // A type the form schema does not know is shown as a text field instead of being refused.
  field.kind = kind == forms::FieldType::Unknown ? forms::FieldType::Text : kind;
  return field;
}

std::vector<QuickToolField> union_form_fields(const Forms& forms) {
  std::vector<QuickToolField> out;
  for (const chat::QuickToolChip& form : forms) {
    for (const chat::ChipInput& input : form.inputs) {
      if (!has_field(out, input.key)) out.push_back(clone_form_field(input));
    }
  }
  return out;
}

bool agent_may_use_tool(const chat::ToolRegistry& registry, std::string_view agent_key,
                        std::string_view tool, RequirementKind kind) {
  // A restricted tool passes without a look at the agent key. Both callers in this file first
  // obtain the tool through a registry lookup made for that key.
  if (kind == RequirementKind::Restricted) return true;
  auto names = [&](const chat::ToolRegistry::Map<chat::ToolRegistry::NameSet>& map) {
    auto it = map.find(agent_key);
    return it != map.end() && it->second.count(tool) > 0;
  };
  if (names(registry.allowed_tools) || names(registry.core_tools)) return true;
  auto chips = registry.arrangements.find(agent_key);
  if (chips == registry.arrangements.end()) return false;
  return std::any_of(chips->second.begin(), chips->second.end(),
                     [&](const chat::QuickToolArrangement& chip) { return chip.tool == tool; });
}

std::optional<QuickTool> chip_quick_tool(const chat::ToolRegistry& registry,
                                         std::string_view agent_key,
                                         const chat::QuickToolArrangement& chip) {
  const chat::ToolHandle tool = registry.lookup_available_tool(agent_key, chip.tool);
  if (!tool) return std::nullopt;
  const Forms* forms = forms_of(registry, chip.tool);
  if (forms == nullptr ||
      !agent_may_use_tool(registry, agent_key, chip.tool, requirement_kind(tool->requirements())))
    return std::nullopt;
  // With several forms the chip may match none, for instance after a form's label has changed; the
  // chip is then left out.
  const chat::QuickToolChip* chosen = choose_form(*forms, chip);
  if (chosen == nullptr) return std::nullopt;

  QuickTool out;
  out.tool = chip.tool;
  out.label = chip.label;
  out.icon = chip.icon.empty() ? chosen->icon : chip.icon;
  out.fields = chip_fields(*forms, *chosen, chip);
  out.settings_artifact_type = chosen->settings_panel;
  out.default_on = chip.default_on;

  // Kept in a local because properties and members point into its input schema until the fixed
  // inputs have been filtered.
  const chat::ToolDefinition definition = tool->definition();
  const json::Value* properties = definition.input_schema.find("properties");
  const json::Value::Object* members = properties ? properties->as_object() : nullptr;
  const std::vector<std::string> sensitive = chat::tool_sensitive_inputs(*tool);
  std::map<std::string, json::Value, std::less<>> fixed = chosen->fixed_input;
  // The chip's value replaces the form's for the same name: a form fixing mode "a" and a chip
  // fixing mode "b" give "b". Names that only one of them fixes are kept, and all then go through
  // keeps_fixed.
  for (const auto& [name, value] : chip.fixed_input) fixed.insert_or_assign(name, value);
  for (auto& [name, value] : fixed) {
    if (keeps_fixed(name, members, out.fields, sensitive)) out.fixed_input.emplace(name, value);
  }
  out.groups = chip_groups(*forms, *chosen, out.fields);
  return out;
}

std::vector<QuickTool> quick_tools(const chat::ToolRegistry& registry, std::string_view agent_key) {
  std::vector<QuickTool> out;
  // An arrangement entry settles the matter even when it is empty or none of its chips is usable:
  // the result is then empty, with no fallback to the declared forms.
  if (auto chips = registry.arrangements.find(agent_key); chips != registry.arrangements.end()) {
    for (const chat::QuickToolArrangement& chip : chips->second) {
      if (auto quick = chip_quick_tool(registry, agent_key, chip)) out.push_back(std::move(*quick));
    }
    return out;
  }
  for (const chat::ToolHandle& tool : registry.tools_by_name(agent_key)) {
    const std::string name = tool->definition().name;
    if (!agent_may_use_tool(registry, agent_key, name, requirement_kind(tool->requirements())))
      continue;
    if (const Forms* forms = forms_of(registry, name)) {
      for (const chat::QuickToolChip& form : *forms) out.push_back(declared_quick_tool(name, form));
    }
  }
  return out;
}

}  // namespace norva::chat_service
