// The spoken settings session behind voice.settings: the realtime session loop run in rounds
// with the seven settings tools and instructions of its own. A tool that changes the working
// persona's voice options ends the round, and the next round opens with the new settings, so
// the user hears the change at once; the session ends when a round ends for another reason or
// the host stops it between rounds.
//
// Threads: the call's single-thread run time, as one coroutine. Nothing of the session is stored
// but what its tools save in the persona store.
#pragma once

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "norva-voice/src/events/events.hpp"
#include "norva-voice/src/lanes/lanes.hpp"
#include "norva-voice/src/records.hpp"
#include "norva-voice/src/session/session.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::voice {

struct VoiceSettingsResult {
  std::optional<VoicePersona> persona;  // the working persona, when it was saved
  uint64_t sessions = 0;                // rounds that ended with an outcome
  VoiceCallSummary last_session;
};
// {"persona", "sessions", "lastSession"} in that order.
std::string voice_settings_result_json(const VoiceSettingsResult& result);

// Fails with the key check's error before any event, and with a round's error.
boost::asio::awaitable<VoiceSettingsResult> run_voice_settings_session(
    NorvaVoiceConfig config, bool noise_filter, std::shared_ptr<sdk::NorvaKit> kit, LaneInbox inbox,
    VoiceEventSink events, VoiceSessionLimits limits = {});

// The look at the control channel between two rounds, without waiting: true when the host
// stopped the session (a Stop, or the host side gone); any other command waiting is dropped.
bool host_stopped_between_rounds(LaneInbox& inbox);

// The instructions of a round, from the host's config, the working persona, whether the user
// named it, and what was said so far.
std::string settings_instructions(const NorvaVoiceConfig& config, const VoicePersona& working,
                                  bool named, const Utterances& transcript);

}  // namespace norva::voice
