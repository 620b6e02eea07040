// Small operations of the kit that several subsystems share.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "norva-crypto/src/hash.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/notebook_step_error.hpp"
#include "norva-sdk/src/state_lock.hpp"

namespace norva::sdk {

// Checks that the kit state is usable: takes the state lock and releases it at once. Throws the
// PoisonedLock kit error when the lock is poisoned (and leaves it poisoned). It never waits on
// anything but the lock itself, so callers on an asynchronous run time may call it in place.
template <class State>
void probe_sdk_state_lock(Locked<State>& cell) {
  auto guard = lock_sdk_state(cell);
}

// The SHA-256 digest of `bytes` as 64 lowercase hexadecimal digits (the crypto module's).
using crypto::sha256_hex;

// The notebook-step error that carries the kit error's display text as its message. The kit
// error is consumed; it stays reachable as the step error's cause.
NotebookStepError sdk_error_from_display(SdkError&& error);

}  // namespace norva::sdk
