/*
 * Keeps a kit's browser state in a slot of that kit and is the way other code reaches it. The
 * accessors find the slot, take its mutex and return a shared pointer, so a caller can go on using
 * what it got after the lock is released and after a later swap. An engine is there only from a
 * set_browser_transport with a host until one without, or until kit_ending. A lookup that finds
 * nothing leaves its locked block before it builds the error.
 */
#include "norva-browser-sessions/src/state.hpp"

#include <fmt/format.h>

#include "norva-browser/src/proxy/proxy.hpp"
#include "norva-browser/src/runtime.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-error/src/error.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::browser_sessions {

BrowserState::BrowserState()
    : bridge(std::make_shared<browser::BrowserBridge>(browser::standard_network())) {}

BrowserState::~BrowserState() = default;

void BrowserState::kit_ending() noexcept {
  std::shared_ptr<browser::BrowserBridge> ending;
  {
    // Only the pointer copy and the engine's removal happen under the lock. Replacing the
    // transport and stopping the proxies run after it, through the copy.
    const MutexLock lock(mutex);
    ending = bridge;
    engine.reset();
  }
  try {
    ending->replace_host_transport(nullptr);
    for (const auto& proxy : ending->live_proxies()) proxy->stop();
  } catch (...) {
    // Nothing is left to tell; the kit ends either way.
  }
}

BrowserState& browser_state(sdk::NorvaKit& kit) { return kit.slot<BrowserState>(); }

std::shared_ptr<browser::BrowserBridge> browser_registry(sdk::NorvaKit& kit) {
  BrowserState& state = browser_state(kit);
  const MutexLock lock(state.mutex);
  return state.bridge;
}

bool browser_available(sdk::NorvaKit& kit) {
  BrowserState& state = browser_state(kit);
  const MutexLock lock(state.mutex);
  return state.engine != nullptr;
}

std::shared_ptr<const browser::BrowserEngine> browser_engine(sdk::NorvaKit& kit) {
  BrowserState& state = browser_state(kit);
  {
    const MutexLock lock(state.mutex);
    if (state.engine) return state.engine;
  }
  throw sdk::SdkError::with_text(sdk::SdkErrorKind::Automation,
                                 "no browser engine is available in this app");
}

void set_browser_transport(sdk::NorvaKit& kit, std::shared_ptr<browser::HostTransport> transport) {
  BrowserState& state = browser_state(kit);
  // Declared before the lock, so destroyed after it: if this holds the last reference to the old
  // engine, the engine is destroyed with the mutex already released.
  std::shared_ptr<const browser::BrowserEngine> dropped;
  const MutexLock lock(state.mutex);
  // Read before the move below, which leaves the parameter empty.
  const bool given = transport != nullptr;
  state.bridge->replace_host_transport(std::move(transport));
  dropped = std::move(state.engine);
  if (given) state.engine = std::make_shared<const browser::BrowserEngine>(state.bridge);
}

std::shared_ptr<RecordingSession> find_recording(sdk::NorvaKit& kit, std::string_view id) {
  BrowserState& state = browser_state(kit);
  {
    const MutexLock lock(state.mutex);
    // The map's std::less<> compares a string_view with the keys directly, without building a
    // string.
    const auto it = state.recordings.find(id);
    if (it != state.recordings.end()) return it->second;
  }
  throw sdk::SdkError::with_text(sdk::SdkErrorKind::Automation, fmt::format("no recording {}", id));
}

std::string draft_digest(std::string_view script) { return crypto::sha256_hex(script); }

void remember_tested_draft(sdk::NorvaKit& kit, std::string_view script) {
  std::string digest = draft_digest(script);
  BrowserState& state = browser_state(kit);
  const MutexLock lock(state.mutex);
  // Inserting a digest the set already holds changes nothing, so testing the same draft twice is
  // harmless.
  state.tested_drafts.insert(std::move(digest));
}

void check_tested_draft(sdk::NorvaKit& kit, std::string_view script) {
  const std::string digest = draft_digest(script);
  BrowserState& state = browser_state(kit);
  {
    const MutexLock lock(state.mutex);
    if (state.tested_drafts.contains(digest)) return;
  }
  throw sdk::SdkError::with_text(sdk::SdkErrorKind::Automation,
                                 "run a passing test of this exact draft before saving it");
}

sdk::SdkError automation_error(const std::exception& error) {
  return sdk::SdkError::with_text(sdk::SdkErrorKind::Automation, norva::chain_text(error));
}

void stop_browser_engine() noexcept {
  try {
    browser::EngineRuntime::get().stop();
  } catch (...) {
    // Called while the addon shuts down; nothing can be reported.
  }
}

}  // namespace norva::browser_sessions
