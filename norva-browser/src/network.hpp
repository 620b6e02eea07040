// What the engine's checks and connections rest on: the name resolver, the time limits and the
// monotonic clock. One network serves a kit's sessions; the shipped library makes only the
// standard one (the system resolver, the standard limits, std::chrono::steady_clock), and test
// programs make theirs through the testing library.
//
// Threads: immutable once made; any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "norva-browser/src/limits.hpp"
#include "norva-browser/src/policy/name_resolver.hpp"

namespace norva::browser {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

struct BrowserNetwork {
  std::shared_ptr<NameResolver> resolver;
  BrowserLimits limits = BrowserLimits::standard();
  MonotonicClock clock;
};

std::shared_ptr<const BrowserNetwork> standard_network();

}  // namespace norva::browser
