// What the plugin tests compare: the display text of the PluginError a step throws.
#pragma once

#include <functional>
#include <string>

#include "norva-plugins/src/error.hpp"

namespace norva::plugins::test_support {

// The display text of the PluginError `run` throws, or "ok".
inline std::string outcome(const std::function<void()>& run) {
  try {
    run();
    return "ok";
  } catch (const PluginError& e) {
    return e.message();
  }
}

}  // namespace norva::plugins::test_support
