#include "norva-dispatch/src/replies.hpp"

namespace norva::dispatch {

std::string reply(bool value) { return value ? "true" : "false"; }

std::string reply(int64_t value) { return std::to_string(value); }

std::string reply(std::string_view text) {
  std::string out;
  json::Writer(out).string_value(text);
  return out;
}

std::string reply(const std::optional<std::string>& text) {
  return text ? reply(std::string_view(*text)) : reply_null();
}

std::string reply(const std::vector<std::string>& texts) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const std::string& text : texts) w.string_value(text);
  w.end_array();
  return out;
}

std::string reply(const std::map<std::string, std::string>& values) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  for (const auto& [key, value] : values) {
    w.key(key);
    w.string_value(value);
  }
  w.end_object();
  return out;
}

}  // namespace norva::dispatch
