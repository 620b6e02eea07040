// The guide-session checks every lending method that names a session passes first: the session
// must exist in the workspace's chat sessions, and the agent named beside it must resolve to a
// guide's profile. The lending-guide check accepts both guides; the member-guide check only the
// member guide. Every refusal is the one Lending error "{} is not {} session for {}" (session
// id, the check's label, agent key); a failing listing passes as it is. Given a call's hold,
// the check leaves the session's file open in it when that is the file the call's notebook
// resolution would open.
//
// Blocking; any thread.
#pragma once

#include <functional>
#include <string_view>

namespace norva::sdk {
class NorvaKit;
}
namespace norva::notebooks {
class NotebookCallHold;
}

namespace norva::lending {

inline constexpr std::string_view kLendingGuideKey = "lending-guide";
inline constexpr std::string_view kMemberGuideKey = "member-guide";

void check_guide_session(sdk::NorvaKit& kit, std::string_view session_id,
                         std::string_view agent_key, std::string_view label,
                         const std::function<bool(std::string_view profile_key)>& accepts,
                         notebooks::NotebookCallHold* hold = nullptr);
void open_lending_guide_session(sdk::NorvaKit& kit, std::string_view session_id,
                                std::string_view agent_key,
                                notebooks::NotebookCallHold* hold = nullptr);
void open_member_guide_session(sdk::NorvaKit& kit, std::string_view session_id,
                               std::string_view agent_key,
                               notebooks::NotebookCallHold* hold = nullptr);

}  // namespace norva::lending
