/*
 * Supplies tool outputs and default tool properties, masks sensitive inputs, turns form texts into
 * quick-tool chips, and decides which tools an agent may use. insert builds a tool's chips once
 * and keeps either the chips or an error text, so a bad form does not stop the tool from being
 * registered. Lookups and lists for an agent go through tool_available, which weighs grants,
 * denials, toolsets and credentials in a fixed order.
 */
#include "norva-chat/src/tool.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "norva-chat/src/error.hpp"
#include "norva-chat/src/text_rules.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/mutex.hpp"

namespace norva::chat {

namespace {

// The sensitive keys of a form text. The tools hand in the same few texts call after call (every
// turn indexes the sensitive inputs of every tool), so each distinct text is read once and its
// keys are kept; when kKeptForms texts are kept, they are let go and kept afresh.
std::vector<std::string> read_sensitive_keys(std::string_view form) {
  constexpr size_t kKeptForms = 256;
  struct Kept {
    Mutex mutex;
    std::map<std::string, std::vector<std::string>, std::less<>> keys GUARDED_BY(mutex);
  };
  static NoDestructor<Kept> kept;
  {
    const MutexLock lock(kept->mutex);
    // Returns a copy made under the lock, because another thread may clear the map as soon as it
    // is released.
    if (const auto it = kept->keys.find(form); it != kept->keys.end()) return it->second;
  }
  // Read with no lock held, so a slow read does not hold up other threads. Two threads may read
  // the same new text at once; the later one stores the keys again.
  std::vector<std::string> keys = form_sensitive_keys(form);
  const MutexLock lock(kept->mutex);
  // A 257th text empties the map and is then stored alone, so at most 256 are held.
  if (kept->keys.size() >= kKeptForms) kept->keys.clear();
  kept->keys.insert_or_assign(std::string(form), keys);
  return keys;
}

}  // namespace

// ---- tool outputs and defaults ---------------------------------------------------------------

ToolOutput ToolOutput::plain(std::string text) {
  ToolOutput out;
  out.text = std::move(text);
  return out;
}

ToolOutput ToolOutput::with_blocks(std::string text,
                                   std::vector<inference::InferenceContentBlock> blocks) {
  ToolOutput out;
  out.form = Form::Blocks;
  out.text = std::move(text);
  out.blocks = std::move(blocks);
  return out;
}

ToolOutput ToolOutput::rich(std::string text, std::vector<inference::InferenceContentBlock> blocks,
                            std::optional<ChatWidget> widget,
                            std::optional<std::string> further_text) {
  ToolOutput out;
  out.form = Form::Rich;
  out.text = std::move(text);
  out.blocks = std::move(blocks);
  out.widget = std::move(widget);
  out.further_text = std::move(further_text);
  return out;
}

const ToolRequirement& Tool::requirements() const {
  // The caller gets a reference, so the default must outlive the call.
  static const NoDestructor<ToolRequirement> none{NoRequirement{}};
  return *none;
}
std::vector<std::string> Tool::forms() const { return {}; }
std::optional<std::string> Tool::settings_panel() const { return std::nullopt; }
std::vector<std::string> Tool::sensitive_inputs() const {
  std::vector<std::string> keys;
  for (const std::string& form : forms()) {
    for (std::string& key : read_sensitive_keys(form)) keys.push_back(std::move(key));
  }
  // unique removes only neighbouring duplicates, so the keys are sorted first; two forms that
  // share a sensitive key give it once.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}
std::optional<ToolShowcase> Tool::showcase() const { return std::nullopt; }
bool Tool::typed_chat_only() const { return false; }
bool Tool::repeat_checked() const { return false; }
bool Tool::turn_start() const { return false; }

// A tool may override sensitive_inputs and leave out keys its forms mark, so those are added after
// its own. For a tool with the default, the loop adds nothing.
std::vector<std::string> tool_sensitive_inputs(const Tool& tool) {
  std::vector<std::string> keys = tool.sensitive_inputs();
  for (const std::string& form : tool.forms()) {
    for (std::string& key : read_sensitive_keys(form)) {
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
    }
  }
  return keys;
}

namespace {

// Follows a dotted path one member at a time. With "applicant.ssn", the first call finds
// "applicant" and the next gets "ssn" and masks it. A path that leads nowhere changes nothing; no
// member is added.
void mask_path(json::Value& v, std::string_view path) {
  if (json::Value::Array* items = v.as_array()) {
    // An array uses up no part of the path, so "people.ssn" masks `ssn` in each object of the
    // `people` list.
    for (json::Value& item : *items) mask_path(item, path);
    return;
  }
  json::Value::Object* members = v.as_object();
  if (!members) return;
  const size_t dot = path.find('.');
  const std::string_view head = path.substr(0, dot);
  auto it = members->find(head);
  if (it == members->end()) return;
  if (dot == std::string_view::npos) {
    // Replaces the value whatever its type, so an object or array here is hidden as a whole.
    it->second = json::Value(kSensitiveMask);
  } else {
    mask_path(it->second, path.substr(dot + 1));
  }
}

}  // namespace

json::Value mask_sensitive_input(const json::Value& input,
                                 const std::vector<std::string>& sensitive_keys) {
  json::Value out = input;
  if (!out.is_object()) return out;
  for (const std::string& key : sensitive_keys) {
    // The whole key first (a flat member may hold a dot), then the dotted walk.
    if (json::Value::Object* members = out.as_object()) {
      if (auto it = members->find(key); it != members->end()) {
        it->second = json::Value(kSensitiveMask);
        continue;
      }
    }
    mask_path(out, key);
  }
  return out;
}

// ---- quick-tool chips --------------------------------------------------------------------------

namespace {

constexpr size_t kChipLabelChars = 60;

// A type of its own lets insert tell a broken chip rule, whose message is kept as it is, from
// other errors, which are kept with their causes.
class ChipRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void refuse(std::string message) { throw ChipRefused(message); }

// True when fixing `key` would set a sensitive input or an object that holds one. For key
// "applicant" (9 bytes), "applicant.ssn" matches because its byte 9 is a dot, while
// "applicants.ssn" has "s" there and does not.
bool names_sensitive(std::string_view key, const std::vector<std::string>& sensitive) {
  for (const std::string& s : sensitive) {
    if (s == key) return true;
    // A dotted ancestor: "applicant" of "applicant.ssn".
    if (s.size() > key.size() && s.compare(0, key.size(), key) == 0 && s[key.size()] == '.')
      return true;
  }
  return false;
}

// Throws at the first rule broken, so a chip is returned only when complete. `properties` is null
// when the tool's schema has no properties object; a form with fixed input is then refused.
QuickToolChip build_chip(const std::string& name, const FormSchema& form,
                         const json::Value::Object* properties,
                         const std::vector<std::string>& sensitive,
                         std::optional<std::string> settings_panel) {
  const std::string& key = form.key;
  if (std::find(form.placements.begin(), form.placements.end(), Placement::QuickTool) ==
      form.placements.end()) {
    refuse(fmt::format("{}: not placed as a quick tool", key));
  }
  if (form.binding.kind != FormBinding::Kind::Tool || form.binding.name != name) {
    refuse(fmt::format("{}: a chip offered by {} must bind to {}", key, name, name));
  }
  if (!form.label || !form.icon) refuse(fmt::format("{}: a chip needs a label and an icon", key));
  const std::string& label = *form.label;
  if (json::char_count(label) > kChipLabelChars || has_control_char(label)) {
    refuse(
        fmt::format("{}: a chip label is one line of at most {} characters", key, kChipLabelChars));
  }
  if (form.mode_field)
    refuse(fmt::format("{}: a chip has no modes; set the mode in fixedInput", key));

  QuickToolChip chip;
  chip.label = label;
  chip.icon = *form.icon;
  chip.groups = form.groups;
  chip.fixed_input = form.fixed_input;
  chip.settings_panel = std::move(settings_panel);
  for (const FormField& field : form.fields) {
    // Conditions, and the bounds tested next, are not copied into ChipInput below, so accepting
    // such a field would drop its rules silently.
    if (field.required_when || !field.applies_when.empty()) {
      refuse(fmt::format("{}.{}: a chip does not draw conditions yet", key, field.key));
    }
    if (field.max || field.positive || field.whole) {
      refuse(fmt::format("{}.{}: a chip does not check number bounds yet", key, field.key));
    }
    ChipInput input;
    for (const FormChoice& choice : field.choices) {
      // Only the value is passed on to the chip, so a different label would be lost.
      if (choice.label != choice.value) {
        refuse(fmt::format("{}.{}: a chip shows a choice's value, so {} cannot be labelled {}", key,
                           field.key, choice.value, choice.label));
      }
      input.choices.push_back(choice.value);
    }
    input.key = field.key;
    input.label = field.label;
    input.type = std::string(forms::field_type_name(field.type));
    input.hint = field.hint;
    input.required = field.required.kind == FormRequirement::Kind::Always;
    // A tax id field is sensitive even when the form does not mark it.
    input.sensitive = field.sensitive || field.type == FieldType::TaxId;
    chip.inputs.push_back(std::move(input));
  }
  for (const auto& [fixed, value] : form.fixed_input) {
    if (!properties || properties->find(fixed) == properties->end()) {
      refuse(fmt::format("{}: fixedInput {} is not an input of {}", label, fixed, name));
    }
    if (names_sensitive(fixed, sensitive))
      refuse(fmt::format("{}: fixedInput {} is a sensitive input", label, fixed));
  }
  // `sensitive` covers the tool's own list and all its forms, so a field that this form leaves
  // unmarked can still become sensitive here. The pass never clears the flag.
  for (ChipInput& input : chip.inputs) {
    if (std::find(sensitive.begin(), sensitive.end(), input.key) != sensitive.end())
      input.sensitive = true;
  }
  return chip;
}

void check_chips_agree(const std::vector<QuickToolChip>& chips) {
  for (size_t i = 0; i < chips.size(); ++i) {
    for (size_t j = i + 1; j < chips.size(); ++j) {
      if (chips[i].label == chips[j].label)
        refuse(fmt::format("{}: two chips share the label", chips[i].label));
      if (!chips[i].fixed_input.empty() && chips[i].fixed_input == chips[j].fixed_input) {
        refuse(fmt::format("{} and {}: the same fixedInput", chips[i].label, chips[j].label));
      }
    }
  }
  std::vector<const ChipInput*> inputs;
  for (const QuickToolChip& chip : chips) {
    for (const ChipInput& input : chip.inputs) inputs.push_back(&input);
  }
  // Inputs within one chip are compared too, not just those of different chips. Each input also
  // meets itself, which passes.
  for (const ChipInput* a : inputs) {
    for (const ChipInput* b : inputs) {
      if (a->key == b->key && !(*a == *b))
        refuse(fmt::format("{}: two chips declare it differently", a->key));
    }
  }
}

}  // namespace

ToolRegistry::ToolRegistry(FormSchemaReader form_reader) : form_reader_(std::move(form_reader)) {}

std::vector<QuickToolChip> ToolRegistry::build_chips(const Tool& tool,
                                                     const std::string& name) const {
  const std::vector<std::string> forms = tool.forms();
  const ToolDefinition definition = tool.definition();
  // `properties` and `property_members` point into `definition`, which must therefore stay a local
  // that outlives the loop.
  const json::Value* properties = definition.input_schema.find("properties");
  const json::Value::Object* property_members = properties ? properties->as_object() : nullptr;
  const std::vector<std::string> sensitive = tool_sensitive_inputs(tool);
  std::vector<QuickToolChip> chips;
  for (const std::string& text : forms) {
    std::optional<std::string> panel = tool.settings_panel();
    if (!form_reader_) {
      throw ChatError(ChatErrorKind::FormReaderMissing,
                      "quick-tool forms cannot be read: no form-schema reader");
    }
    const FormSchema form = form_reader_(text);
    chips.push_back(build_chip(name, form, property_members, sensitive, std::move(panel)));
  }
  // Needs the full list, since the rules compare the chips of one tool with each other; chips of
  // different tools are not compared.
  check_chips_agree(chips);
  return chips;
}

// Adds a tool or replaces the one of the same name. A tool whose chips fail is still added, with
// an empty chip list and an entry in chip_errors.
void ToolRegistry::insert(ToolHandle tool) {
  std::string name = tool->definition().name;
  // A replaced tool keeps its place: inserting a, b and a again leaves the order a, b.
  if (tools.find(name) == tools.end()) order.push_back(name);
  if (tool->forms().empty()) {
    chip_errors.erase(name);
    chips.insert_or_assign(name, std::vector<QuickToolChip>{});
  } else {
    try {
      std::vector<QuickToolChip> built = build_chips(*tool, name);
      chip_errors.erase(name);
      chips.insert_or_assign(name, std::move(built));
    } catch (const ChipRefused& e) {
      chip_errors.insert_or_assign(name, std::string(e.what()));
      chips.insert_or_assign(name, std::vector<QuickToolChip>{});
    } catch (const std::exception& e) {
      // The form reader's error, with its causes.
      chip_errors.insert_or_assign(name, chain_text(e));
      chips.insert_or_assign(name, std::vector<QuickToolChip>{});
    }
  }
  tools.insert_or_assign(std::move(name), std::move(tool));
}

// ---- per-agent lists
// -----------------------------------------------------------------------------

void ToolRegistry::add_toolset_agent(std::string_view agent) { toolset_agents.emplace(agent); }

// Keyed by tool, then agent, while core_tools and denied_tools are keyed by agent. The entry
// narrows nothing by itself: in_toolset consults it for a named agent only after
// add_toolset_agent.
void ToolRegistry::add_profile_tool(std::string_view agent, std::string_view tool) {
  toolsets[std::string(tool)].emplace(agent);
}

void ToolRegistry::grant_agent_tool(std::string_view agent, std::string_view tool) {
  grants[std::string(tool)].emplace(agent);
}

void ToolRegistry::add_core_tools(std::string_view agent,
                                  const std::vector<std::string_view>& names) {
  NameSet& set = core_tools[std::string(agent)];
  for (std::string_view n : names) set.emplace(n);
}

void ToolRegistry::add_profile_tools(std::string_view agent,
                                     const std::vector<std::string_view>& names) {
  // The names go into denied_tools, so they are withheld from the agent. tool_available applies
  // this only to tools without a requirement, and an external grant still wins.
  NameSet& set = denied_tools[std::string(agent)];
  for (std::string_view n : names) set.emplace(n);
}

// ---- availability
// ----------------------------------------------------------------------------------

namespace {

template <class M>
bool entry_contains(const M& map, std::string_view key, std::string_view member) {
  auto it = map.find(key);
  return it != map.end() && it->second.count(member) > 0;
}

// An empty `sets` gives false, so callers decide what an empty list means. An empty set within it
// counts as whole, since all_of is true for no elements.
bool has_whole_set(const std::vector<CredentialSet>& sets,
                   const std::set<CredentialKey>& available) {
  for (const CredentialSet& set : sets) {
    if (std::all_of(set.begin(), set.end(),
                    [&](const CredentialKey& k) { return available.count(k) > 0; })) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The pointer leads into `requirement` and is valid only as long as that lives. Null stands for a
// requirement of neither kind, such as NoRequirement.
const std::vector<CredentialSet>* credential_sets(const ToolRequirement& requirement) {
  if (const auto* agents = std::get_if<AgentsRequirement>(&requirement))
    return &agents->credentials;
  if (const auto* credentials = std::get_if<CredentialsRequirement>(&requirement)) {
    return &credentials->sets;
  }
  return nullptr;
}

bool ToolRegistry::in_toolset(std::string_view agent, std::string_view tool) const {
  // With open_by_default off, even tools listed for the agent are outside its toolset and need a
  // grant or an agents requirement.
  if (!open_by_default) return false;
  // A named agent that is not in toolset_agents passes for every tool. One that is, and the empty
  // name, passes only for tools listed for it.
  if (!agent.empty() && toolset_agents.count(agent) == 0) return true;
  return entry_contains(toolsets, tool, agent);
}

// The order of the tests is the rule. External grants beat everything, denials and allow lists
// beat plain grants, and plain grants beat the tool's own requirement, its toolset and its
// credentials.
bool ToolRegistry::tool_available(std::string_view agent, std::string_view name,
                                  const Tool& tool) const {
  if (entry_contains(external_grants, name, agent)) return true;
  const bool declared = !std::holds_alternative<NoRequirement>(tool.requirements());
  if (!declared && entry_contains(denied_tools, agent, name)) return false;
  if (declared) {
    // An agent without an entry is not limited; one with an empty entry gets no tool that declares
    // a requirement, external grants aside.
    if (auto it = allowed_tools.find(agent);
        it != allowed_tools.end() && it->second.count(name) == 0)
      return false;
  }
  if (entry_contains(grants, name, agent)) return true;
  const ToolRequirement& requirement = tool.requirements();
  if (std::holds_alternative<NoRequirement>(requirement)) return in_toolset(agent, name);
  if (const auto* agents = std::get_if<AgentsRequirement>(&requirement)) {
    // Toolsets and credential_barred_agents are not consulted on this path, and an empty
    // credential list means that none are needed.
    if (std::find(agents->agents.begin(), agents->agents.end(), agent) == agents->agents.end())
      return false;
    return agents->credentials.empty() || has_whole_set(agents->credentials, available_credentials);
  }
  const auto& credentials = std::get<CredentialsRequirement>(requirement);
  if (!in_toolset(agent, name) || credential_barred_agents.count(agent) > 0) return false;
  // Here an empty `sets` makes the tool unavailable, unlike the agents case above.
  return has_whole_set(credentials.sets, available_credentials);
}

std::vector<std::string> ToolRegistry::tools_missing_credentials(
    const std::function<bool(const CredentialKey&)>& among) const {
  std::vector<std::string> missing;
  for (const std::string& name : order) {
    auto it = tools.find(name);
    if (it == tools.end()) continue;
    const std::vector<CredentialSet>* sets = credential_sets(it->second->requirements());
    if (sets == nullptr || sets->empty() || has_whole_set(*sets, available_credentials)) continue;
    // An empty `among` accepts each tool. Otherwise one accepted key in any set is enough: with
    // sets {A, B} and {C} and only A available, a filter for B lists the tool.
    const bool accepted =
        !among || std::any_of(sets->begin(), sets->end(), [&](const CredentialSet& set) {
          return std::any_of(set.begin(), set.end(), among);
        });
    if (accepted) missing.push_back(name);
  }
  return missing;
}

ToolHandle ToolRegistry::lookup_available_tool(std::string_view agent,
                                               std::string_view name) const {
  auto it = tools.find(name);
  if (it == tools.end() || !tool_available(agent, name, *it->second)) return nullptr;
  return it->second;
}

std::vector<ToolHandle> ToolRegistry::tools_by_name(std::string_view agent) const {
  std::vector<ToolHandle> out;
  for (const std::string& name : order) {
    if (ToolHandle tool = lookup_available_tool(agent, name)) out.push_back(std::move(tool));
  }
  return out;
}

std::vector<ToolDefinition> ToolRegistry::tool_definitions(std::string_view agent,
                                                           bool typed_chat) const {
  return definitions_of(tools_by_name(agent), typed_chat);
}

std::vector<ToolDefinition> ToolRegistry::definitions_of(const std::vector<ToolHandle>& available,
                                                         bool typed_chat) {
  std::vector<ToolDefinition> out;
  // Reserved: a definition's schema may be copied, not moved, when the vector grows.
  out.reserve(available.size());
  for (const ToolHandle& tool : available) {
    if (!typed_chat && tool->typed_chat_only()) continue;
    out.push_back(tool->definition());
  }
  return out;
}

// Repeats the typed-chat test of definitions_of, so a tool left out of the offered definitions
// does not resolve by name either. The two must change together.
ToolHandle ToolRegistry::resolve_tool(std::string_view agent, std::string_view name,
                                      bool typed_chat) const {
  ToolHandle tool = lookup_available_tool(agent, name);
  if (tool && !typed_chat && tool->typed_chat_only()) return nullptr;
  return tool;
}

}  // namespace norva::chat
