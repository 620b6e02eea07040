/*
 * Turns an integer into its decimal digits and a text into a JSON string.
 */
#include "norva-dispatch/src/replies.hpp"

namespace norva::dispatch {

std::string reply(int64_t value) { return std::to_string(value); }

std::string reply(std::string_view text) {
  std::string out;
  json::Writer(out).string_value(text);
  return out;
}

}  // namespace norva::dispatch
