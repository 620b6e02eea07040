// The `voice` family: the short methods (voice.status, options, personas, usePersona,
// deletePersona, startTurn, endTurn, setTurns, sendText, stop, playbackStats), voice.appendAudio
// of callJsonWithBytes and the streams voice.run (a call, call/call.hpp), voice.settings (the
// spoken settings session, settings_session/session.hpp) and voice.dictate.
//
// The command methods hand a HostCommand to the conversation's live lane (lanes/lanes.hpp) and
// answer whether a live lane took it; they never fail for a missing one. A streaming method
// claims its lane, runs its operation on a single-thread run time made for the call on the
// stream's worker thread, and removes the lane when the operation ends.
#pragma once

#include <string>
#include <string_view>

#include "norva-dispatch/src/family.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::voice {

extern const dispatch::FamilyTable kVoiceFamily;

// The streaming entry: decodes the parameters, claims the lane, runs the operation to its end
// and answers its result as JSON text. Throws json::Error for the parameters, the kit error
// SessionBusy for a lane already live, or the operation's error.
std::string run_voice_stream_method(sdk::NorvaKit& kit, std::string_view method,
                                    std::string_view params, const dispatch::EventSink& events);

}  // namespace norva::voice
