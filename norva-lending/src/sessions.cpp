#include "norva-lending/src/sessions.hpp"

#include <fmt/format.h>

#include "norva-chat-service/src/agents/resolution.hpp"
#include "norva-chat-sessions/src/session_files.hpp"
#include "norva-lending/src/error.hpp"

namespace norva::lending {

void check_guide_session(sdk::NorvaKit& kit, std::string_view session_id,
                         std::string_view agent_key, std::string_view label,
                         const std::function<bool(std::string_view profile_key)>& accepts) {
  const auto refused = [&] {
    return lending_error(fmt::format("{} is not {} session for {}", session_id, label, agent_key));
  };
  bool found = false;
  for (const notebooks::NotebookSummary& session : chat_sessions::list_chat_sessions(kit)) {
    found = found || session.id == session_id;
  }
  if (!found) throw refused();
  bool accepted = false;
  try {
    accepted = accepts(chat_service::resolve_agent_profile(kit, agent_key).agent_key);
  } catch (const std::exception&) {
    accepted = false;  // an agent that does not resolve is refused like a wrong one
  }
  if (!accepted) throw refused();
}

void open_lending_guide_session(sdk::NorvaKit& kit, std::string_view session_id,
                                std::string_view agent_key) {
  check_guide_session(kit, session_id, agent_key, "a lending guide", [](std::string_view key) {
    return key == kMemberGuideKey || key == kLendingGuideKey;
  });
}

void open_member_guide_session(sdk::NorvaKit& kit, std::string_view session_id,
                               std::string_view agent_key) {
  check_guide_session(kit, session_id, agent_key, "a member guide",
                      [](std::string_view key) { return key == kMemberGuideKey; });
}

}  // namespace norva::lending
