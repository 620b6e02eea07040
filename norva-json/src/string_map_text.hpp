// The compact JSON text of an object of text values, members in the map's order (byte order for
// a std::map of std::string keys). A plain function of its argument; any thread.
#pragma once

#include <string>

#include "norva-json/src/writer.hpp"

namespace norva::json {

template <class Map>
std::string string_map_text(const Map& map) {
  std::string out;
  Writer w(out);
  w.begin_object();
  for (const auto& [key, value] : map) {
    w.key(key);
    w.string_value(value);
  }
  w.end_object();
  return out;
}

}  // namespace norva::json
