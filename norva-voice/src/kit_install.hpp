// What the voice subsystem puts into a kit at opening: readiness's voice check.
#pragma once

namespace norva::sdk {
class NorvaKit;
}

namespace norva::voice {

// Readiness then reports `voice` as voice_availability does (options/options.hpp).
void install_kit_voice(sdk::NorvaKit& kit);

}  // namespace norva::voice
