// `load_skill`: pulls one skill of a user assistant's plugin into the conversation. With a skill
// name it answers the skill's body, and tells the skill-loaded hook (the chat service records a
// "skill.loaded" activity); with a name and a reference path it answers that reference file as
// text, cut at 65536 bytes on a character boundary. Every answer is a text; the tool never
// fails.
//
// The tool is built per user assistant that has a plugin and joins its tool set directly.
//
// Threads: any; the tool holds the opened plugin file shared and only reads it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "norva-chat/src/tool.hpp"
#include "norva-chat/src/tools/turn_hooks.hpp"

namespace norva::plugins {
struct PluginFile;
}

namespace norva::recipe_tools {

inline constexpr size_t kReferenceBytes = 65536;

// `plugin` may be null (a plugin without a file has no skills); `hook` may be null.
chat::ToolHandle make_load_skill(std::string plugin_key,
                                 std::shared_ptr<const plugins::PluginFile> plugin,
                                 chat::SharedSkillLoadedHook hook);

}  // namespace norva::recipe_tools
