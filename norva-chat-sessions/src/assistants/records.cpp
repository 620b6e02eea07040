/*
 * Holds the JSON field tables for the parameters of assistant requests and writes the assistant
 * record that replies carry. The record_desc overloads are told apart only by the pointer type of
 * their unnamed argument, so the pointer is a type tag and its value is never read. Each table is
 * a function-local static, built on the first call and shared by later ones. On the way out,
 * user_assistant_json supplies the string and the writer, and write_user_assistant fixes the order
 * of the members.
 */
#include "norva-chat-sessions/src/assistants/records.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::chat_sessions {

using json::field;
using json::record;

// Only "name" carries no default, so a request with just a name can be read. "pluginKey" is none
// when absent but holds a text when sent as "", and update_user_assistant depends on that
// difference: absent keeps the plugin, empty detaches it.
const json::RecordDesc& record_desc(const UserAssistantDraft*) {
  using T = UserAssistantDraft;
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "UserAssistantDraft", {field<&T::name>("name"), field<&T::icon>("icon", json::defaulted),
                             field<&T::tint>("tint", json::defaulted),
                             field<&T::instructions>("instructions", json::defaulted),
                             field<&T::base_agent_key>("baseAgentKey", json::default_none),
                             field<&T::pinned_notebook_id>("pinnedNotebookId", json::default_none),
                             field<&T::plugin_key>("pluginKey", json::default_none)}));
  return *d;
}

const json::RecordDesc& record_desc(const AssistantIdParams*) {
  using T = AssistantIdParams;
  static const NoDestructor<json::RecordDesc> d(record<T>("IdParams", {field<&T::id>("id")}));
  return *d;
}

const json::RecordDesc& record_desc(const UpdateAssistantParams*) {
  using T = UpdateAssistantParams;
  // With flatten the draft's keys sit beside the id, as in {"id":"ua-1","name":"Ada"}. The draft's
  // own table must therefore never gain a key called "id".
  static const NoDestructor<json::RecordDesc> d(
      record<T>("UpdateParams", {field<&T::id>("id"), field<&T::draft>("draft", json::flatten)}));
  return *d;
}

const json::RecordDesc& record_desc(const AssistantThemeParams*) {
  using T = AssistantThemeParams;
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "ThemeParams", {field<&T::id>("id"), field<&T::theme>("theme", json::default_none)}));
  return *d;
}

const json::RecordDesc& record_desc(const AssistantIconParams*) {
  using T = AssistantIconParams;
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "IconImageParams", {field<&T::id>("id"), field<&T::image>("image", json::default_none)}));
  return *d;
}

void write_user_assistant(json::Writer& w, const UserAssistant& a,
                          std::optional<bool> voice_capable) {
  // Writes the key even when there is no value, so a reader finds null rather than a missing
  // member. The theme and icon below follow the other rule and drop the key altogether.
  auto optional_text = [&](std::string_view key, const std::optional<std::string>& value) {
    w.key(key);
    if (value) {
      w.string_value(*value);
    } else {
      w.null_value();
    }
  };
  w.begin_object();
  w.key("id");
  w.string_value(a.id);
  w.key("name");
  w.string_value(a.name);
  w.key("icon");
  w.string_value(a.icon);
  w.key("tint");
  w.string_value(a.tint);
  w.key("instructions");
  w.string_value(a.instructions);
  w.key("baseAgentKey");
  w.string_value(a.base_agent_key);
  optional_text("pinnedNotebookId", a.pinned_notebook_id);
  optional_text("pluginKey", a.plugin_key);
  if (a.theme) {
    w.key("theme");
    json::write(w, *a.theme);
  }
  if (a.icon_image) {
    w.key("iconImage");
    w.string_value(*a.icon_image);
  }
  w.key("revision");
  w.i64_value(a.revision);
  w.key("createdAt");
  w.string_value(a.created_at);
  w.key("updatedAt");
  w.string_value(a.updated_at);
  // This tests whether an answer was given, not the answer itself: false still writes
  // "voiceCapable":false, and only nullopt leaves the member out.
  if (voice_capable) {
    w.key("voiceCapable");
    w.bool_value(*voice_capable);
  }
  w.end_object();
}

// The writer appends to `out` by reference, so the string must outlive it and is a whole JSON
// object only after write_user_assistant has returned.
std::string user_assistant_json(const UserAssistant& assistant, std::optional<bool> voice_capable) {
  std::string out;
  json::Writer w(out);
  write_user_assistant(w, assistant, voice_capable);
  return out;
}

}  // namespace norva::chat_sessions
