// The reply writers that family handlers share: the compact JSON text of a result.
//
//   reply_null()                  null (an operation without a result)
//   reply(vector<Record>)         an array of records, in the given order
//   reply(optional<Record>)       the record, or null
//   reply(bool), reply(int64_t), reply(string_view), reply(optional<string>),
//   reply(vector<string>)         the JSON value
//   reply(map<string, string>)    an object, keys in byte order
//
// Plain functions of their arguments; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record.hpp"

namespace norva::dispatch {

inline std::string reply_null() { return "null"; }

template <json::Record T>
std::string reply(const std::vector<T>& items) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const T& item : items) json::write(w, item);
  w.end_array();
  return out;
}

template <json::Record T>
std::string reply(const std::optional<T>& item) {
  return item ? json::to_json(*item) : reply_null();
}

std::string reply(bool value);
std::string reply(int64_t value);
std::string reply(std::string_view text);
std::string reply(const std::optional<std::string>& text);
std::string reply(const std::vector<std::string>& texts);
std::string reply(const std::map<std::string, std::string>& values);

}  // namespace norva::dispatch
