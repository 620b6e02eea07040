// A voice call with the chat's assistant, behind voice.run: whether the assistant may take a
// call, the conversation's hold, everything the realtime session needs (persona, tools,
// instructions, voice settings, model), the call's start and end in the conversation's
// interaction log, and the session loop run to its end.
//
// Threads: the call's single-thread run time, as one coroutine; the kit's stores serialise their
// own reads. The conversation's hold and the lane's inbox are given back on every path once the
// hold was taken, before the summary or the error reaches the caller.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "norva-voice/src/call_options.hpp"
#include "norva-voice/src/lanes/lanes.hpp"
#include "norva-voice/src/records.hpp"
#include "norva-voice/src/session/session.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::voice {

inline constexpr std::string_view kNoAssistantPinned =
    "This chat has no assistant pinned, so voice mode cannot tell who should answer. Start voice "
    "from a chat opened under an assistant.";
inline constexpr std::string_view kNotVoiceCapable =
    "This assistant can't take a call: its typed chat runs on a different model than voice, so a "
    "call would change who answers mid-conversation. Use an assistant set up for voice.";
inline constexpr std::string_view kDefaultRealtimeModel = "grok-voice-latest";

// Fails with the kit's errors: WorkflowRun for the call's own refusals, SessionBusy for a
// conversation that is held, the errors of the services it calls, and the session's.
// `limits` are the session loop's (tests shorten them).
boost::asio::awaitable<VoiceCallSummary> run_voice_call(
    std::shared_ptr<const VoiceCallOptions> options, std::string session_id, std::string agent_key,
    LaneInbox inbox, VoiceSessionLimits limits = {});

// The summary of a session that ended with this state.
VoiceCallSummary call_summary(std::string session_id, const SessionTurnState& state);

// The model a voice plugin's call runs on: the institution policy's "voice" model, else the
// default realtime model.
std::string voice_model_setting(sdk::NorvaKit& kit);

// Whether the assistant behind `agent_key` (trimmed) may take a call.
bool voice_capable_assistant(sdk::NorvaKit& kit, std::string_view agent_key);

// The session instructions: the persona and the call's two fixed texts, then each piece that is
// present, each after a blank line.
struct CallInstructionPieces {
  std::optional<std::string> pin_line;
  std::optional<std::string> notebook_part;
  std::optional<std::string> transcript;
  std::optional<std::string> recipe_authoring;
  std::optional<std::string> context_assistant;
};
std::string call_instructions(std::string_view persona, const CallInstructionPieces& pieces);

}  // namespace norva::voice
