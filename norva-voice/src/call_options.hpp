// The options the streaming entry passes to a voice operation when starting it. They are
// read-only from then on, for the operation and everything it calls.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "norva-voice/src/events/events.hpp"
#include "norva-voice/src/records.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::voice {

struct VoiceCallOptions {
  std::optional<VoiceSettings> settings_override;  // voice.run with a voice
  std::optional<std::string> opening_text;
  std::optional<std::chrono::milliseconds> host_idle_limit;
  std::shared_ptr<sdk::NorvaKit> kit;
  bool log = true;
  bool noise_filter = true;
  bool exclusive = false;
  TurnMode turn_mode = TurnMode::Detected;
  VoiceEventSink events;
};

}  // namespace norva::voice
