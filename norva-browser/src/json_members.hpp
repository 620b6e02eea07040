// Members of the JSON objects that DevTools answers: a value that is not an object, a missing
// member and a member of another type all read as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norva-json/src/value.hpp"

namespace norva::browser {

inline const json::Value* member(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

inline std::optional<std::string> text_member(const json::Value& value, std::string_view key) {
  const json::Value* found = member(value, key);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->as_string()->str();
}

}  // namespace norva::browser
