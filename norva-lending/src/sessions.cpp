#include "norva-lending/src/sessions.hpp"

#include <fmt/format.h>

#include "norva-chat-service/src/agents/resolution.hpp"
#include "norva-chat-sessions/src/session_files.hpp"
#include "norva-lending/src/error.hpp"
#include "norva-notebooks/src/handles.hpp"

namespace norva::lending {

void check_guide_session(sdk::NorvaKit& kit, std::string_view session_id,
                         std::string_view agent_key, std::string_view label,
                         const std::function<bool(std::string_view profile_key)>& accepts,
                         notebooks::NotebookCallHold* hold) {
  const auto refused = [&] {
    return lending_error(fmt::format("{} is not {} session for {}", session_id, label, agent_key));
  };
  std::optional<notebook_file::NotebookDb> file;
  if (!chat_sessions::is_listed_chat_session(kit, session_id, file)) throw refused();
  // The resolution asks the notebooks folder before the chats: the session's file is the one it
  // opens when the notebooks folder has no file for the id.
  if (hold != nullptr && file) {
    bool resolves_here = false;
    try {
      resolves_here = !notebooks::notebooks_registry(kit).notebook_file_path(session_id);
    } catch (const std::exception&) {
      resolves_here = false;  // the resolution meets the failure itself
    }
    if (resolves_here) hold->adopt(session_id, std::move(*file));
  }
  file.reset();
  bool accepted = false;
  try {
    accepted = accepts(chat_service::resolve_agent_profile(kit, agent_key).agent_key);
  } catch (const std::exception&) {
    accepted = false;  // an agent that does not resolve is refused like a wrong one
  }
  if (!accepted) throw refused();
}

void open_lending_guide_session(sdk::NorvaKit& kit, std::string_view session_id,
                                std::string_view agent_key, notebooks::NotebookCallHold* hold) {
  check_guide_session(
      kit, session_id, agent_key, "a lending guide",
      [](std::string_view key) { return key == kMemberGuideKey || key == kLendingGuideKey; }, hold);
}

void open_member_guide_session(sdk::NorvaKit& kit, std::string_view session_id,
                               std::string_view agent_key, notebooks::NotebookCallHold* hold) {
  check_guide_session(
      kit, session_id, agent_key, "a member guide",
      [](std::string_view key) { return key == kMemberGuideKey; }, hold);
}

}  // namespace norva::lending
