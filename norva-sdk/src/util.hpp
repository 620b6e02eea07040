// Small operations of the kit that several subsystems share.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "norva-crypto/src/hash.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/state_lock.hpp"

namespace norva::sdk {

// Checks that the kit state is usable (any state whose StateLock is its member `lock`): throws
// the PoisonedLock kit error when the lock is poisoned (and leaves it poisoned). It reads the
// poisoned flag and never waits for the lock, so callers on an asynchronous run time may call it
// in place.
template <class State>
void probe_sdk_state_lock(const State& state) {
  state.lock.throw_if_poisoned();
}

// The SHA-256 digest of `bytes` as 64 lowercase hexadecimal digits (the crypto module's).
using crypto::sha256_hex;

}  // namespace norva::sdk
