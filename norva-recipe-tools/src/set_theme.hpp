// `set_theme`: changes the look of a conversation with a user assistant (colours for the app's
// colour tokens, a backdrop scene, the scrim over it). Edits merge into the assistant's theme,
// pass the theme check and are stored through the turn's theme writer; an edit that leaves
// nothing clears the theme. Every outcome is a text; the stored theme changes only when every
// check passed and the writer succeeded.
//
// The tool is built per turn of a user assistant's chat around the turn's theme reader and
// writer. Threads: any; the callbacks are called at most once each per call.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "norva-chat/src/tool.hpp"
#include "norva-plugins/src/theme.hpp"

namespace norva::recipe_tools {

// The theme of the turn's user assistant: `read` gives the stored theme (none when it has none);
// `write` stores a theme, or clears it when given none, and gives none or the error's text.
struct ThemeHooks {
  std::function<std::optional<plugins::AssistantTheme>()> read;
  std::function<std::optional<std::string>(std::optional<plugins::AssistantTheme> theme)> write;
};
using SharedThemeHooks = std::shared_ptr<const ThemeHooks>;

chat::ToolHandle make_set_theme(SharedThemeHooks hooks);

}  // namespace norva::recipe_tools
