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

// What was said before in the conversation, for a new call's instructions: the rows after the
// last boundary, at most 24 lines (newest kept first), each escaped, collapsed and clipped to
// 3000 characters (its tool calls to 2000), at most 12,000 bytes with the newest line always
// kept, in <thread-transcript> tags followed by a note for the model; none when nothing is to
// be told. Throws what reading the thread throws.
std::optional<std::string> build_thread_transcript(sdk::NorvaKit& kit, std::string_view session_id);

}  // namespace norva::voice
