#include "norva-browser/src/network.hpp"

namespace norva::browser {

std::shared_ptr<const BrowserNetwork> standard_network() {
  return std::make_shared<const BrowserNetwork>(
      BrowserNetwork{system_name_resolver(), BrowserLimits::standard(),
                     [] { return std::chrono::steady_clock::now(); }});
}

}  // namespace norva::browser
