// The callbacks that the tools a chat turn builds for itself hold: the memory recall of
// `recall_memory`, the skill-loaded hook of `load_skill`, and the theme reader and writer of
// `set_theme`. The chat service makes them for one turn (or one voice call), bound to the kit and
// to what the turn knows (its provider, its user assistant); a tool holds a shared reference and
// calls them from any task of the turn. They must not outlive the kit they were made for: the
// turn's tool registry, and with it every tool holding them, ends with the turn.
//
// None of them throws: a failure is their answer (the nothing-remembered text, an error text),
// or is logged by the callback itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "norva-plugins/src/theme.hpp"

namespace norva::chat {

// Given the title the model asked for, the remembered detail for the turn's provider, or the
// memory's text for nothing remembered under that title.
using RecallCallback = std::function<std::string(std::string_view title)>;
using SharedRecallCallback = std::shared_ptr<const RecallCallback>;

// Records that the turn loaded a skill of an installed plugin (the plugin's key, the skill's
// name) for the kit and the turn's user assistant, if any.
using SkillLoadedHook = std::function<void(std::string_view plugin_key, std::string_view skill)>;
using SharedSkillLoadedHook = std::shared_ptr<const SkillLoadedHook>;

// The theme of the turn's user assistant: `read` gives the stored theme (none when it has none,
// or when the assistant cannot be read); `write` stores a theme, or clears it when given none,
// and gives none on success or the error's text.
struct AssistantThemeCallbacks {
  std::function<std::optional<plugins::AssistantTheme>()> read;
  std::function<std::optional<std::string>(std::optional<plugins::AssistantTheme> theme)> write;
};
using SharedThemeCallbacks = std::shared_ptr<const AssistantThemeCallbacks>;

}  // namespace norva::chat
