// What a user's saved assistant has to satisfy: checking a draft, which base agent it may build
// on, turning an installed plugin into a draft, how a theme is stored, and reading a row back
// into a record.
//
// A refusal is a message; the service raises it as the kit error UserAssistant. Pure functions
// apart from apply_assistant_plugin, which loads the plugin through the kit's agent directory
// (its caller holds the kit's assistant change lock). Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "norva-assistants-store/src/store.hpp"
#include "norva-chat-sessions/src/assistants/records.hpp"
#include "norva-plugins/src/theme.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_sessions {

inline constexpr size_t kAssistantNameLimit = 60;            // characters
inline constexpr size_t kAssistantInstructionsLimit = 4000;  // characters

// A value, or the message that refuses it.
template <class T>
using Checked = std::variant<T, std::string>;

// The draft with every text trimmed, the base set ("general-assistant" when blank) and blank
// optional texts made none; or the first refusal.
Checked<UserAssistantDraft> validate_user_assistant(UserAssistantDraft draft);

// None, or the refusal of a base that maps to the recipe-authoring lane (naming the key as
// given).
std::optional<std::string> check_assistant_base(std::string_view agent_key);

// With a plugin key: loads the installed plugin, sets the draft's base to the plugin's base agent
// and gives the plugin's theme (none when it has none); the loader's failure text is the
// refusal. Without one: nothing changes. The caller holds the kit's assistant change lock.
Checked<std::optional<plugins::AssistantTheme>> apply_assistant_plugin(sdk::NorvaKit& kit,
                                                                       UserAssistantDraft& draft);

// The text stored for a theme: none for an empty theme, else its compact JSON after the theme
// check; or the check's message.
Checked<std::optional<std::string>> assistant_theme_text(plugins::AssistantTheme theme);

// The record of a live row. A stored theme that no longer reads or passes the check is left
// out; the icon becomes a PNG data URL.
UserAssistant user_assistant_from_row(const UserAssistantRow& row);

}  // namespace norva::chat_sessions
