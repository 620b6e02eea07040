// `set_theme`: changes the look of a conversation with a user assistant (colours for the app's
// colour tokens, a backdrop scene, the scrim over it). Edits merge into the assistant's theme,
// pass the theme check and are stored through the turn's theme writer; an edit that leaves
// nothing clears the theme. Every outcome is a text; the stored theme changes only when every
// check passed and the writer succeeded.
//
// The tool is built per turn of a user assistant's chat around the turn's theme reader and
// writer. Threads: any; the callbacks are called at most once each per call.
#pragma once

#include "norva-chat/src/tool.hpp"
#include "norva-chat/src/tools/turn_hooks.hpp"

namespace norva::recipe_tools {

chat::ToolHandle make_set_theme(chat::SharedThemeCallbacks hooks);

}  // namespace norva::recipe_tools
