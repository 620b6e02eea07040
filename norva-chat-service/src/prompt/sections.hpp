// The sections of a chat turn's system prompt that follow the source line, other than the
// institution context (extraction.hpp): the loan applications pinned to the conversation, the
// connector guide of the recipe-authoring agent, and the note that tells the context assistant
// it runs as another agent's helper; and two small readings of the turn's tools and of a
// plugin's skills that go with the prompt.
//
// Threads: any. Errors: sdk::SdkError Store where a function says so; nothing else fails.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat-service/src/agents/records.hpp"
#include "norva-chat/src/context/tool_helpers.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-los-tools/src/pins.hpp"
#include "norva-notebook-file/src/db.hpp"

namespace norva::chat_service {

inline constexpr std::string_view kPinnedApplicationsType = "los-pin";
inline constexpr size_t kPinnedApplicationLines = 20;

// "&" → "&amp;", then "<" → "&lt;", then ">" → "&gt;".
std::string html_escape(std::string_view text);

// One line per application for the first `limit`: "- {provider} #{id} {name} ({state})" cut
// after its last non-space character; the provider shown as "MeridianLink" or "Sync1" for the
// two known ones, every value escaped, the state part left out when there is none.
std::vector<std::string> pinned_application_lines(
    const std::vector<los_tools::PinnedApp>& applications, size_t limit);

// The applications pinned to the conversation (its newest "los-pin" artifact): the fixed
// frame, the label (escaped, double quotes as "&quot;"), at most 20 lines and "- …and {} more"
// for the rest. None without a pin, with content that is not a pin snapshot, or with no
// applications. Store when the query or the read fails.
std::optional<std::string> pinned_applications_section(notebook_file::NotebookDb& session,
                                                       std::string_view session_id);

// For "starlark-recipe-authoring" only: the guide of each connector group (LoansPQ, Sync1,
// CU*Answers, in that order) whose credentials are all among the registry's available ones,
// joined by a blank line; none when no group is available.
std::optional<std::string> recipe_authoring_prompt(const chat::ToolRegistry& registry,
                                                   std::string_view agent_key);

// The fixed note for "context-assistant" when its persona is not its own (a caller that runs it
// under another agent's persona); none otherwise.
std::optional<std::string> context_assistant_prompt(std::string_view agent_key,
                                                    bool persona_is_own);

// Tool name → the property names of its input schema in the schema's order (empty when the
// schema has no object "properties"); a later tool of a name replaces an earlier one's entry.
using ToolInputProperties = std::map<std::string, std::vector<std::string>, std::less<>>;
ToolInputProperties tool_input_properties(const std::vector<chat::ToolHandle>& tools);

// What turn counting reads of the tools offered to an agent: their input properties, and the
// names of those whose typed-chat-only flag is set (the context-import tools), in tool order.
struct ToolArgumentIndex {
  ToolInputProperties properties;
  std::vector<std::string> typed_chat_only;
};
ToolArgumentIndex tool_argument_index(const chat::ToolRegistry& registry,
                                      std::string_view agent_key);

// A plugin's skills as the assistant's prompt and the plugin replies list them: name,
// description and featured tools, in the plugin's order.
std::vector<PluginSkill> skill_entries(const PluginFile& plugin);

// The plugin's own part of the persona for typed chat (spoken = false) or a call: its framings
// and skills through the engine's assistant prompt; may be empty.
std::string plugin_prompt(const PluginFile& plugin, bool spoken);

}  // namespace norva::chat_service
