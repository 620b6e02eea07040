// The kit's side of a voice call's session: the conversation's chat thread as the session
// writes it (voice rows, refined transcripts, the tool calls of a reply, the "voice.turn"
// entries of the interaction log) and the host each tool call runs on.
//
// Threads: the session loop's; each operation opens the chat notebook for itself.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "norva-voice/src/session/session.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::voice {

// Fails with WorkflowRun "the turn's content row no longer exists" for a row that is gone.
std::shared_ptr<VoiceThread> kit_voice_thread(std::shared_ptr<sdk::NorvaKit> kit,
                                              std::string session_id);

// The host of a call's tool calls: the kit's host in the conversation's notebook scope, metered
// under the conversation's "chat" area when `log` is on.
std::shared_ptr<VoiceSessionHost> kit_voice_session_host(std::shared_ptr<sdk::NorvaKit> kit,
                                                         std::string session_id, bool log);

}  // namespace norva::voice
