/*
 * Makes readiness answer its voice question by running voice_availability afresh and keeping just
 * its yes or no.
 */
#include "norva-voice/src/kit_install.hpp"

#include "norva-hq-sync/src/readiness/readiness.hpp"
#include "norva-voice/src/options/options.hpp"

namespace norva::voice {

void install_kit_voice(sdk::NorvaKit& kit) {
  hq_sync::set_readiness_voice_check(
      kit, [](sdk::NorvaKit& k) { return voice_availability(k).available; });
}

}  // namespace norva::voice
