/*
 * Builds the standard network and writes time limits as decimal text for messages.
 */
#include "norva-browser/src/network.hpp"

namespace norva::browser {

std::shared_ptr<const BrowserNetwork> standard_network() {
  return std::make_shared<const BrowserNetwork>(
      BrowserNetwork{system_name_resolver(), BrowserLimits::standard(),
                     [] { return std::chrono::steady_clock::now(); }});
}

std::string decimal_seconds(BrowserLimits::Duration limit) {
  const long long ms = limit.count();
  std::string out = std::to_string(ms / 1000);
  long long rest = ms % 1000;
  if (rest != 0) {
    // Adding 1000 keeps leading zeros: a rest of 50 gives "1050", then "050", then "05", so 50 ms
    // reads "0.05".
    std::string digits = std::to_string(1000 + rest).substr(1);
    while (digits.back() == '0') digits.pop_back();
    out += '.' + digits;
  }
  return out;
}

}  // namespace norva::browser
