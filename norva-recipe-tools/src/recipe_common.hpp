// What the recipe tools of this component share: the install's recipe listing as typed entries,
// the one-line list of the typed field kinds a recipe field may declare, the reading of a text
// argument, and the definition of a tool from its constant facts.
//
// Pure functions besides list_install_recipes, which blocks on the host; any thread.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::recipe_tools {

// One recipe as the install lists it.
struct InstallRecipe {
  std::string recipe_key;
  std::string name;
  std::string version;
  std::string institution_id;
  std::string product_key;
  bool operator==(const InstallRecipe&) const = default;
};

// The host's recipe listing (one entry per recipe key, ordered by name and key), or the host's
// failure unchanged.
std::vector<InstallRecipe> list_install_recipes(const chat::ChatContext& context,
                                                std::stop_token stop = {});

// "vin — …; money — …; percent — …; zip — …; state — …": the typed field kinds with their
// explanations, no separator after the last.
std::string_view field_type_hints() noexcept;

// The tool input's `key` member, trimmed of Unicode white space, if it is a non-blank JSON
// string; otherwise none.
std::optional<std::string> text_arg(const json::Value& input, std::string_view key);

using norva::utf8_prefix;

// A tool's definition: the name, the description and the input schema read from its JSON text.
chat::ToolDefinition tool_definition(std::string_view name, std::string description,
                                     std::string_view schema);

// The requirement of a tool offered to the agents of the given skills (none: only through a
// user assistant's tool set).
chat::ToolRequirement skills(std::vector<std::string> names);

}  // namespace norva::recipe_tools
