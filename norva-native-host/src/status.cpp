/*
 * Writes the members one by one into a string, so the order of the calls is the order in the
 * payload; framing is left to the caller.
 */
#include "norva-native-host/src/status.hpp"

#include "norva-json/src/writer.hpp"

namespace norva::native_host {

std::string status_frame(std::string_view status, std::string_view message) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("message");
  w.string_value(message);
  w.key("status");
  w.string_value(status);
  w.key("type");
  w.string_value("status");
  w.end_object();
  return out;
}

}  // namespace norva::native_host
