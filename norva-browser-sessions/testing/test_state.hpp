// The test side of the kit's browser state. Test code only.
#pragma once

#include <memory>

#include "norva-browser/src/network.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::browser_sessions::testing {

// Gives the kit's browser state a new bridge over `network` (the test resolver, shortened
// limits). Call it on a fresh kit, before a transport is registered.
void use_test_network(sdk::NorvaKit& kit, std::shared_ptr<const browser::BrowserNetwork> network);

}  // namespace norva::browser_sessions::testing
