// What the voice subsystem keeps per kit, in a kit slot of its own (kit.slot<VoiceKitState>()).
#pragma once

#include "norva-platform/src/mutex.hpp"

namespace norva::voice {

struct VoiceKitState {
  // Held by the persona store's read-modify-write operations from their read to their write,
  // so that two changes made at once both survive. Held for the store statements only, never
  // across a network wait.
  Mutex persona_mutex;
};

}  // namespace norva::voice
