// The records of user assistants: what a caller submits (UserAssistantDraft), the parameters of
// the `userAssistants` methods, and the record every reply is made of (UserAssistant).
//
// Parameters are read by the record rules (json/record.hpp): unknown keys are ignored, a missing
// required key is "missing field `{}`". Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "norva-assistants-store/src/store.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-plugins/src/theme.hpp"

namespace norva::chat_sessions {

inline constexpr std::string_view kAssistantIdPrefix = "ua-";

// The fields a caller submits to make or change an assistant (its store's draft).
const json::RecordDesc& record_desc(const UserAssistantDraft*);

struct AssistantIdParams {
  std::string id;
};
const json::RecordDesc& record_desc(const AssistantIdParams*);

// userAssistants.update: the id and, at the same level, the draft's fields.
struct UpdateAssistantParams {
  std::string id;
  UserAssistantDraft draft;
};
const json::RecordDesc& record_desc(const UpdateAssistantParams*);

// userAssistants.setTheme: an absent or null theme clears it.
struct AssistantThemeParams {
  std::string id;
  std::optional<plugins::AssistantTheme> theme;
};
const json::RecordDesc& record_desc(const AssistantThemeParams*);

// userAssistants.setIconImage takes a data URL; leaving it out, null or blank removes the icon.
struct AssistantIconParams {
  std::string id;
  std::optional<std::string> image;
};
const json::RecordDesc& record_desc(const AssistantIconParams*);

// One live assistant as callers see it.
struct UserAssistant {
  std::string id;
  std::string name;
  std::string icon;
  std::string tint;
  std::string instructions;
  std::string base_agent_key;
  std::optional<std::string> pinned_notebook_id;
  std::optional<std::string> plugin_key;
  std::optional<plugins::AssistantTheme> theme;
  std::optional<std::string> icon_image;  // "data:image/png;base64,..."
  int64_t revision = 0;
  std::string created_at;
  std::string updated_at;
};

// Writes the record as a JSON object in its fixed member order: `pinnedNotebookId` and
// `pluginKey` always (null when none), `theme` and `iconImage` only when set, and, for an entry,
// `voiceCapable` last.
void write_user_assistant(json::Writer& w, const UserAssistant& assistant,
                          std::optional<bool> voice_capable = std::nullopt);
std::string user_assistant_json(const UserAssistant& assistant,
                                std::optional<bool> voice_capable = std::nullopt);

}  // namespace norva::chat_sessions
