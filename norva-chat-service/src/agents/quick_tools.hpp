// The quick tools of an agent: the small forms that run one tool directly, computed from the
// agent's tool registry. With chips, one quick tool per usable chip in chip order (the chip picks
// the tool's form, the fields it shows and the inputs it fixes); without, one per quick-tool form
// of each tool the agent may use, in registration order.
//
// Pure functions over a registry built for the call; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/tool.hpp"
#include "norva-forms/src/form_schema.hpp"
#include "norva-json/src/value.hpp"

namespace norva::chat_service {

// One field of a quick tool; `on` says whether it is shown switched on.
struct QuickToolField {
  std::string name;
  std::string label;
  std::vector<std::string> options;
  std::optional<std::string> placeholder;
  bool required = false;
  bool sensitive = false;
  bool on = true;
  forms::FieldType kind = forms::FieldType::Text;
};

struct QuickTool {
  std::string tool;
  std::string label;
  std::string icon;
  std::vector<QuickToolField> fields;
  std::vector<forms::FormGroup> groups;
  std::map<std::string, json::Value, std::less<>> fixed_input;
  std::optional<std::string> settings_artifact_type;
  bool default_on = false;
};

// Which of the three requirement forms a tool declares.
enum class RequirementKind : uint8_t { None = 0, Restricted = 1, Requires = 2 };
RequirementKind requirement_kind(const chat::ToolRequirement& requirement) noexcept;

std::vector<QuickTool> quick_tools(const chat::ToolRegistry& registry, std::string_view agent_key);
// The quick tool of one chip; none when its tool is not offered to the agent, declares no
// forms, or has no form the chip can name.
std::optional<QuickTool> chip_quick_tool(const chat::ToolRegistry& registry,
                                         std::string_view agent_key,
                                         const chat::QuickToolArrangement& chip);

// The fields of the forms in order, the first of each name, each shown switched on.
std::vector<QuickToolField> union_form_fields(const std::vector<chat::QuickToolChip>& forms);
// One declared field of a form.
QuickToolField clone_form_field(const chat::ChipInput& input);

// True for a restricted tool; otherwise when the agent's skill grants, its listed tools or its
// chips name the tool.
bool agent_may_use_tool(const chat::ToolRegistry& registry, std::string_view agent_key,
                        std::string_view tool, RequirementKind kind);

}  // namespace norva::chat_service
