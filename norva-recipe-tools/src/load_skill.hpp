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

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "norva-chat/src/tool.hpp"

namespace norva::plugins {
struct PluginFile;
}

namespace norva::recipe_tools {

inline constexpr size_t kReferenceBytes = 65536;

// Given the plugin's key and the skill's name, records that the skill was loaded.
using SkillLoadedHook = std::function<void(std::string_view plugin_key, std::string_view skill)>;
using SharedSkillLoadedHook = std::shared_ptr<const SkillLoadedHook>;

// `plugin` may be null (a plugin without a file has no skills); `hook` may be null.
chat::ToolHandle make_load_skill(std::string plugin_key,
                                 std::shared_ptr<const plugins::PluginFile> plugin,
                                 SharedSkillLoadedHook hook);

}  // namespace norva::recipe_tools
