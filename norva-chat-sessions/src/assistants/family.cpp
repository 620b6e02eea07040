/*
 * Serves the calls on user assistants: a handler reads its parameters, runs the matching service
 * operation and returns the JSON reply as text. Failures leave as exceptions, and the table at the
 * end attaches the translation that maps the store's own. Icon images take a longer path, since
 * they are checked and re-encoded before the store sees them.
 */
#include "norva-chat-sessions/src/assistants/family.hpp"

#include <fmt/format.h>

#include <utility>
#include <variant>
#include <vector>

#include "norva-chat-sessions/src/assistants/errors.hpp"
#include "norva-chat-sessions/src/assistants/icon.hpp"
#include "norva-chat-sessions/src/assistants/records.hpp"
#include "norva-chat-sessions/src/assistants/service.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::chat_sessions {

namespace {

using dispatch::Call;
using json::parse_params;
using sdk::SdkError;
using sdk::SdkErrorKind;

// The voice flag is not part of the assistant; it is looked up through the kit for the reply.
std::string entry_json(sdk::NorvaKit& kit, const UserAssistant& assistant) {
  return user_assistant_json(assistant, is_voice_assistant(kit, assistant.id));
}

std::string list(Call& call) {
  const std::vector<UserAssistant> assistants = list_user_assistants(call.kit);
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const UserAssistant& a : assistants)
    write_user_assistant(w, a, is_voice_assistant(call.kit, a.id));
  w.end_array();
  return out;
}

std::string get(Call& call) {
  const auto p = parse_params<AssistantIdParams>(call.params);
  const std::optional<UserAssistant> assistant = get_user_assistant(call.kit, p.id);
  // An id with no assistant is answered with null, not with an error.
  if (!assistant) return dispatch::reply_null();
  return entry_json(call.kit, *assistant);
}

std::string create(Call& call) {
  auto draft = parse_params<UserAssistantDraft>(call.params);
  // Replies with the assistant alone, without the voice flag that get and set_theme add.
  return user_assistant_json(create_user_assistant(call.kit, std::move(draft)));
}

std::string update(Call& call) {
  auto p = parse_params<UpdateAssistantParams>(call.params);
  return user_assistant_json(update_user_assistant(call.kit, p.id, std::move(p.draft)));
}

std::string remove(Call& call) {
  const auto p = parse_params<AssistantIdParams>(call.params);
  delete_user_assistant(call.kit, p.id);
  return dispatch::reply_null();
}

std::string set_theme(Call& call) {
  auto p = parse_params<AssistantThemeParams>(call.params);
  return entry_json(call.kit, set_assistant_theme(call.kit, p.id, std::move(p.theme)));
}

// An absent or blank image leaves `png` unset, and the store is then called without bytes.
std::string set_icon_image(Call& call) {
  const auto p = parse_params<AssistantIconParams>(call.params);
  const std::string image(p.image ? json::trim_unicode(*p.image) : std::string_view());
  std::optional<std::vector<uint8_t>> png;
  if (!image.empty()) {
    std::variant<std::vector<uint8_t>, std::string> result;
    try {
      result = dispatch::run_blocking([&image] { return validate_assistant_icon(image); });
    } catch (const dispatch::BlockingTaskError& e) {
      // This is the task itself failing. A refused picture comes back as a value instead, and both
      // reach the caller as kind UserAssistant.
      throw SdkError::with_text(SdkErrorKind::UserAssistant,
                                fmt::format("icon task failed: {}", e.what()));
    }
    // The string alternative holds the refusal text. It has to be ruled out first, because
    // std::get for the bytes throws when the variant holds the other type.
    if (auto* refusal = std::get_if<std::string>(&result))
      throw SdkError::with_text(SdkErrorKind::UserAssistant, std::move(*refusal));
    png = std::move(std::get<std::vector<uint8_t>>(result));
  }
  return entry_json(call.kit, store_assistant_icon(call.kit, p.id, std::move(png)));
}

// Listed alphabetically by method name. The handler for delete is called remove because delete is
// a C++ keyword.
constexpr dispatch::Method kMethods[] = {
    {"userAssistants.create", create},
    {"userAssistants.delete", remove},
    {"userAssistants.get", get},
    {"userAssistants.list", list},
    {"userAssistants.setIconImage", set_icon_image},
    {"userAssistants.setTheme", set_theme},
    {"userAssistants.update", update},
};

}  // namespace

const dispatch::FamilyTable kUserAssistantsFamily{
    .name = "userAssistants",
    .json = kMethods,
    .translate = translate_assistant_errors,
};

}  // namespace norva::chat_sessions
