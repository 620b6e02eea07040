/*
 * Turns a submitted draft into a form fit to store, and a stored row back into the record callers
 * see. Refusals come back as the string side of Checked instead of being thrown. A draft goes
 * through the steps in a fixed order: validate_user_assistant trims it and makes sure it has a
 * base, apply_assistant_plugin may replace that base, and check_assistant_base then judges the
 * base that will really be stored.
 */
#include "norva-chat-sessions/src/assistants/rules.hpp"

#include <fmt/format.h>

#include <utility>

#include "norva-chat-service/src/agents/directory.hpp"
#include "norva-chat/src/agent_profiles.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::chat_sessions {

namespace {

constexpr std::string_view kRecipeAuthoringKey = "starlark-recipe-authoring";
constexpr std::string_view kGeneralAssistantKey = "general-assistant";

std::string trimmed(std::string_view text) { return std::string(json::trim_unicode(text)); }

// None and blank text both give none: "  " becomes none, " nb-1 " becomes "nb-1".
std::optional<std::string> non_empty_trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string out = trimmed(*text);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

// Works on its own copy and stops at the first refusal, in the order name, instructions, base. On
// success base_agent_key holds a value, which is why the service dereferences it without a test.
Checked<UserAssistantDraft> validate_user_assistant(UserAssistantDraft draft) {
  draft.name = trimmed(draft.name);
  draft.instructions = trimmed(draft.instructions);
  if (draft.name.empty()) return std::string("an assistant needs a name");
  // The limit applies after trimming and counts characters, not bytes: a name of 60 two-byte
  // letters passes although it takes 120 bytes.
  if (json::char_count(draft.name) > kAssistantNameLimit)
    return fmt::format("assistant name is over {} characters", kAssistantNameLimit);
  if (json::char_count(draft.instructions) > kAssistantInstructionsLimit)
    return fmt::format("instructions are over {} characters", kAssistantInstructionsLimit);
  std::string base = draft.base_agent_key ? trimmed(*draft.base_agent_key) : std::string();
  if (base.empty()) base = kGeneralAssistantKey;
  // Tested after trimming, so " ua-1" is refused as well. This keeps assistants one level deep: a
  // base is never itself looked up as an assistant.
  if (base.starts_with(kAssistantIdPrefix))
    return std::string("an assistant must be based on a catalog agent, not another assistant");
  draft.base_agent_key = std::move(base);
  draft.icon = trimmed(draft.icon);
  draft.tint = trimmed(draft.tint);
  draft.pinned_notebook_id = non_empty_trimmed(draft.pinned_notebook_id);
  draft.plugin_key = non_empty_trimmed(draft.plugin_key);
  return draft;
}

std::optional<std::string> check_assistant_base(std::string_view agent_key) {
  // The comparison uses the canonical form of the key, so another spelling that maps to the recipe
  // lane is refused too, while the message repeats the key the caller gave.
  if (chat::canonical_agent_key(agent_key) != kRecipeAuthoringKey) return std::nullopt;
  return fmt::format(
      "'{}' is a recipe-authoring lane; a named assistant or plugin cannot be based on it",
      agent_key);
}

Checked<std::optional<plugins::AssistantTheme>> apply_assistant_plugin(sdk::NorvaKit& kit,
                                                                       UserAssistantDraft& draft) {
  if (!draft.plugin_key) return std::optional<plugins::AssistantTheme>();
  chat_service::PluginHandle plugin;
  try {
    plugin = chat_service::agent_directory(kit)->load_installed_plugin(kit, *draft.plugin_key);
  } catch (const sdk::SdkError& e) {
    // A poisoned lock keeps its own error kind and travels on; other kit errors become a refusal
    // carrying their text.
    if (e.kind() == sdk::SdkErrorKind::PoisonedLock) throw;
    return std::string(e.what());
  }
  // Overwrites whatever base the draft had, so check_assistant_base has to run after this call,
  // not before it.
  draft.base_agent_key = plugin->manifest.base_agent_key;
  // The plugin manifest carries no theme yet.
  return std::optional<plugins::AssistantTheme>();
}

// There are three outcomes: a refusal message, a value holding none (store no theme), and a value
// holding the JSON text.
Checked<std::optional<std::string>> assistant_theme_text(plugins::AssistantTheme theme) {
  if (std::optional<std::string> refusal = plugins::validate_assistant_theme(theme))
    return std::move(*refusal);
  if (plugins::theme_is_empty(theme)) return std::optional<std::string>();
  // The explicit optional matters. A bare std::string would select the other alternative of the
  // variant, and the JSON would be taken for a refusal message.
  return std::optional<std::string>(json::to_json(theme));
}

UserAssistant user_assistant_from_row(const UserAssistantRow& row) {
  // The values are matched by position, so this list must follow the field order of UserAssistant.
  // The two nullopt entries are theme and icon_image, filled in below when the row has them.
  UserAssistant out{row.id,
                    row.name,
                    row.icon,
                    row.tint,
                    row.instructions,
                    row.base_agent_key,
                    row.pinned_notebook_id,
                    row.plugin_key,
                    std::nullopt,
                    std::nullopt,
                    row.revision,
                    row.created_at,
                    row.updated_at};
  if (row.theme_json) {
    // The failure is caught per row, so one unreadable theme costs that assistant its theme and
    // does not make the whole of list_user_assistants fail.
    try {
      plugins::AssistantTheme theme = json::parse_text<plugins::AssistantTheme>(*row.theme_json);
      if (!plugins::validate_assistant_theme(theme)) out.theme = std::move(theme);
    } catch (const json::Error&) {
      // A stored theme that no longer reads is left out.
    }
  }
  if (row.icon_png)
    out.icon_image = "data:image/png;base64," + crypto::base64_encode(*row.icon_png);
  return out;
}

}  // namespace norva::chat_sessions
