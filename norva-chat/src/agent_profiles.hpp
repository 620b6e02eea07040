// Agent keys and tool profiles: the normalisation of old keys, the profile names, the model
// defaults of the built-in agents, the built-in profile instruction texts, and the standard tool
// registry with the tool set of every agent.
//
// The tools themselves live with the subsystems that own their business; the registry builders
// here take a ToolMaker that creates a tool by name (and gives nothing for a tool not built into
// this program, which is then left out). All values are constants; any thread may call these.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "norva-chat/src/tool.hpp"
#include "norva-inference/src/records.hpp"

namespace norva::chat {

// "batch-lane" → "profile:group-recipe-v2", "consumer-lending-poc" → "general-assistant"; any other
// key is returned as it is (the same text).
std::string_view canonical_agent_key(std::string_view key) noexcept;
// The current name of a profile ("group-recipe-v1" → "group-recipe-v2"), or none.
std::optional<std::string_view> profile_names(std::string_view name) noexcept;
// "profile:" and the current name, or none.
std::optional<std::string> profile_key_for(std::string_view name);
// True for the two recipe-building agents: "profile:group-recipe-v2" and
// "starlark-recipe-authoring".
bool is_group_recipe_profile(std::string_view key) noexcept;
// True exactly for "member-guide".
bool is_member_guide_key(std::string_view key) noexcept;

struct AgentModelDefaults {
  std::optional<uint64_t> context_window;
  std::string model;
  uint64_t max_output_tokens = 0;
  std::optional<inference::InferenceProviderId> provider;
};
std::optional<AgentModelDefaults> agent_model_defaults(std::string_view key);

// The built-in instruction texts: of "context-assistant"; of the group-recipe profile (for
// exactly "profile:group-recipe-v2"); of a profile by name (after profile_names).
std::string_view agent_profile_prompt() noexcept;
std::optional<std::string_view> group_recipe_prompt(std::string_view key) noexcept;
std::optional<std::string_view> profile_prompt(std::string_view name) noexcept;

// Which build of a tool is asked for: the standard one, or the guides' second form of
// `calculate_payment` (built for "lending-guide" and "member-guide").
enum class ToolVariant : uint8_t { Standard, Guides };
// Creates the tool of that name, or gives null when this program has no such tool.
using ToolMaker = std::function<ToolHandle(std::string_view name, ToolVariant variant)>;

// The standard registry: toolset agents, the chat tools in their registration order, and the
// grants, core tools and denials of the built-in agents; quick-tool forms are read with the
// standard form reader unless another is given.
ToolRegistry agent_tools(const ToolMaker& make,
                         FormSchemaReader form_reader = form_schema_reader());
// Adds the loan-application tools, the guides' `calculate_payment` and the two guide toolsets.
void skill_toolsets(ToolRegistry& registry, const ToolMaker& make);

}  // namespace norva::chat
