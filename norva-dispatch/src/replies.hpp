// The reply writers that family handlers share: the compact JSON text of a result.
//
//   reply_null()         null (an operation without a result)
//   reply(value)         any value with a kind (norva-json/src/record.hpp): a record, a list
//                        in its order, an optional (null when absent), a map as one object in
//                        key order, a text, a number or a boolean
//   reply(string_view)   a text
//
// Plain functions of their arguments; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "norva-json/src/record.hpp"

namespace norva::dispatch {

inline std::string reply_null() { return "null"; }

template <json::HasKind T>
std::string reply(const T& value) {
  return json::value_to_json(value);
}

// Integers of any width reply as the 64-bit number they are.
std::string reply(int64_t value);
std::string reply(std::string_view text);

}  // namespace norva::dispatch
