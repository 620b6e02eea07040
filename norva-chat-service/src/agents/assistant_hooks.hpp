// The hooks of a chat turn (or voice call) on a user assistant: the skill-loaded hook that
// `load_skill` calls, and the theme reader and writer that `set_theme` holds. User assistants
// and their activity records belong to the chat sessions, which sit above this component, so
// whoever opens the kit installs what the hooks call (the addon does). Until then a skill load
// records nothing, the theme reads as none, and a change of it fails as for an absent assistant
// ("no user assistant '{id}'").
//
// Threads: any. The installed hooks are swapped and copied under the slot's own lock; a hook
// made for a turn keeps the functions it was made with and a reference to the kit, so it must
// not outlive the kit (the turn's tools end with the turn).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "norva-chat/src/tools/turn_hooks.hpp"
#include "norva-plugins/src/theme.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_service {

// What the user assistants of a kit do for its chats. Each may be left empty.
struct AssistantHooks {
  // Records the activity "skill.loaded" with the assistant's id (none: no assistant), the
  // plugin's key and the skill's name. Never throws.
  std::function<void(sdk::NorvaKit& kit, const std::optional<std::string>& assistant_id,
                     std::string_view plugin_key, std::string_view skill)>
      record_skill_loaded;
  // The assistant's stored theme; none when it has none or cannot be read. Never throws.
  std::function<std::optional<plugins::AssistantTheme>(sdk::NorvaKit& kit,
                                                       std::string_view assistant_id)>
      read_theme;
  // Checks and stores the theme, or clears it for none; none on success, else the error's text.
  // Never throws.
  std::function<std::optional<std::string>(sdk::NorvaKit& kit, std::string_view assistant_id,
                                           std::optional<plugins::AssistantTheme> theme)>
      write_theme;
};
// A later install replaces the hooks.
void install_assistant_hooks(const sdk::NorvaKit& kit, AssistantHooks hooks);

// The skill-loaded hook of a turn: records each load for the kit and the assistant (none when
// the turn runs on no user assistant).
chat::SharedSkillLoadedHook new_skill_loaded_hook(sdk::NorvaKit& kit,
                                                  std::optional<std::string> assistant_id);

// The theme reader and writer of a turn on the user assistant `assistant_id`.
chat::SharedThemeCallbacks assistant_theme_callbacks(sdk::NorvaKit& kit, std::string assistant_id);

}  // namespace norva::chat_service
