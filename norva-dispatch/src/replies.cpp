#include "norva-dispatch/src/replies.hpp"

#include "norva-json/src/string_map_text.hpp"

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
  return json::string_map_text(values);
}

}  // namespace norva::dispatch
