/*
 * Answers a request for one skill of an opened plugin file with the skill's body or with one of
 * its reference files. The call first resolves the skill, then branches on whether a reference
 * string was given, and for a reference goes on through lookup, text check and size cut. Unknown
 * names are answered with a list of what exists, so the model can correct itself. The plugin file
 * is held shared and const, and only the body path calls the hook.
 */
#include "norva-recipe-tools/src/load_skill.hpp"

#include <fmt/format.h>

#include "norva-json/src/text.hpp"
#include "norva-plugins/src/read.hpp"
#include "norva-recipe-tools/src/recipe_common.hpp"

namespace norva::recipe_tools {

namespace {

using json::Value;

// Missing and non-string values both become an empty string. The copy is needed because the
// trimmed view would point into `input`.
std::string trimmed_string(const Value& input, std::string_view key) {
  const Value* value = input.find(key);
  const json::String* text = value ? value->as_string() : nullptr;
  return text ? std::string(json::trim_unicode(*text)) : std::string();
}

class LoadSkill final : public chat::Tool {
 public:
  LoadSkill(std::string plugin_key, std::shared_ptr<const plugins::PluginFile> plugin,
            chat::SharedSkillLoadedHook hook)
      : plugin_key_(std::move(plugin_key)), plugin_(std::move(plugin)), hook_(std::move(hook)) {}

  const chat::ToolRequirement& requirements() const override { return requirement_; }

  chat::ToolDefinition definition() const override {
    return tool_definition(
        "load_skill",
        "Load one of this assistant's skills: its guidance, or one of its reference files. Load "
        "a skill when the conversation needs what it covers, before you act on it.",
        R"({"type":"object","required":["name"],"properties":{)"
        R"("name":{"type":"string","description":"The skill's name, exactly as listed."},)"
        R"("reference":{"type":"string","description":"The path of one of the skill's )"
        R"(reference files, to read that file instead of the skill's guidance."}}})");
  }

  chat::ToolOutput call(Value input, const chat::ChatContext&, std::stop_token) const override {
    const std::string name = trimmed_string(input, "name");
    // Without a plugin every name counts as unknown. Past the null check below, a skill was found,
    // so `plugin_` cannot be null and is dereferenced again for the reference lookup.
    const plugins::PluginSkill* skill =
        plugin_ ? plugins::find_plugin_skill(*plugin_, name) : nullptr;
    if (skill == nullptr) {
      std::string names;
      if (plugin_) {
        for (const plugins::PluginSkill& s : plugin_->skills) {
          if (!names.empty()) names += ", ";
          names += s.name;
        }
      }
      return chat::ToolOutput::plain(
          fmt::format("No skill named '{}'. Available: {}.", name, names));
    }
    const Value* reference = input.find("reference");
    // A missing, null or non-string reference means the body is wanted. An empty string is still a
    // string, so it takes the reference path and is looked up as an empty path.
    if (!reference || !reference->is_string()) {
      // Both the shared pointer and the hook it points to may be empty, so both are tested. The
      // hook runs before the answer is built and gets the skill's own name from the plugin, not
      // the model's input.
      if (hook_ && *hook_) (*hook_)(plugin_key_, skill->name);
      return chat::ToolOutput::plain(skill->body);
    }
    const std::string path(json::trim_unicode(*reference->as_string()));
    const std::optional<std::string_view> content =
        plugins::find_skill_reference(*plugin_, skill->name, path);
    if (!content) {
      std::string paths;
      for (const plugins::SkillRef& ref : skill->refs) {
        if (!paths.empty()) paths += ", ";
        paths += ref.path;
      }
      return chat::ToolOutput::plain(fmt::format("Skill '{}' has no reference '{}'. It has: {}.",
                                                 name, path, paths.empty() ? "none" : paths));
    }
    // The whole content is checked before the size, so a large binary file gets this answer and is
    // never cut.
    if (!json::is_valid_utf8(*content)) {
      return chat::ToolOutput::plain(
          fmt::format("Reference '{}' is binary ({} bytes) and cannot be shown as text.", path,
                      content->size()));
    }
    if (content->size() <= kReferenceBytes) return chat::ToolOutput::plain(std::string(*content));
    // The cut can fall short of the limit to keep the last character whole: if a three-byte
    // character starts at offset 65535, 65535 bytes are shown. The note therefore reports the size
    // of `shown`, not the constant.
    const std::string_view shown = utf8_prefix(*content, kReferenceBytes);
    return chat::ToolOutput::plain(fmt::format("{}\n\n[reference truncated: {} of {} bytes shown]",
                                               shown, shown.size(), content->size()));
  }

 private:
  std::string plugin_key_;
  std::shared_ptr<const plugins::PluginFile> plugin_;
  chat::SharedSkillLoadedHook hook_;
  chat::ToolRequirement requirement_ = skills({});
};

}  // namespace

chat::ToolHandle make_load_skill(std::string plugin_key,
                                 std::shared_ptr<const plugins::PluginFile> plugin,
                                 chat::SharedSkillLoadedHook hook) {
  return std::make_shared<LoadSkill>(std::move(plugin_key), std::move(plugin), std::move(hook));
}

}  // namespace norva::recipe_tools
