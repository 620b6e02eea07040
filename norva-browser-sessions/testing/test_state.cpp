/*
 * Swaps in a bridge over the given network and drops the engine, because one made earlier would
 * still use the old bridge.
 */
#include "norva-browser-sessions/testing/test_state.hpp"

#include "norva-browser-sessions/src/state.hpp"

namespace norva::browser_sessions::testing {

void use_test_network(sdk::NorvaKit& kit, std::shared_ptr<const browser::BrowserNetwork> network) {
  BrowserState& state = browser_state(kit);
  const MutexLock lock(state.mutex);
  state.bridge = std::make_shared<browser::BrowserBridge>(std::move(network));
  state.engine.reset();
}

}  // namespace norva::browser_sessions::testing
