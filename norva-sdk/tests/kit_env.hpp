// Test support: the Env of a kit that a test builds by hand (the process's real clocks and random
// source, not owned by the kit).
#pragma once

#include <memory>

#include "norva-platform/src/env.hpp"

namespace norva::sdk::testing {

inline std::shared_ptr<platform::Env> real_kit_env() {
  return std::shared_ptr<platform::Env>(std::shared_ptr<void>(), &platform::default_env());
}

}  // namespace norva::sdk::testing
