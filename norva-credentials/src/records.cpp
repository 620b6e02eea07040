/*
 * Turns a TpmAvailability into JSON: write() appends the object to a caller's Writer, so it can
 * sit inside a larger document, and to_json() runs it over a string of its own.
 */
#include "norva-credentials/src/records.hpp"

namespace norva::credentials {

void write(json::Writer& w, const TpmAvailability& availability) {
  w.begin_object();
  w.key("state");
  if (const auto* unavailable = std::get_if<TpmAvailability::Unavailable>(&availability.state)) {
    w.string_value("unavailable");
    w.key("reason");
    w.string_value(unavailable->reason);
  } else {
    w.string_value("usable");
  }
  w.end_object();
}

std::string to_json(const TpmAvailability& availability) {
  std::string out;
  json::Writer w(out);
  write(w, availability);
  return out;
}

}  // namespace norva::credentials
