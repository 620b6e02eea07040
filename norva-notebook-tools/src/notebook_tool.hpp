// What the notebook tools of this component share: a tool made of its constant facts (name,
// description, input schema as JSON text, requirement, showcase) with the call left to each
// tool, the textual media types, the reading window of the artifact readers, and the chat's
// local UTC offset.
//
// Tools are immutable and shared; any thread may call them, several at once. Nothing here fails
// but by exhausting memory (a schema text that does not parse is a programming error and throws
// at construction).
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/context/host_records.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-json/src/value.hpp"
#include "norva-notebook-tools/src/error.hpp"

namespace norva::platform {
class Env;
}  // namespace norva::platform

namespace norva::notebook_tools {

struct ToolFacts {
  std::string_view name;
  std::string_view description;
  std::string_view schema;  // JSON text of the input schema
  chat::ToolRequirement requirement = chat::NoRequirement{};
  std::optional<chat::ToolShowcase> showcase;
};

class FactTool : public chat::Tool {
 public:
  explicit FactTool(ToolFacts facts);

  const chat::ToolRequirement& requirements() const override { return requirement_; }
  chat::ToolDefinition definition() const override;
  std::optional<chat::ToolShowcase> showcase() const override { return showcase_; }

 private:
  std::string name_;
  std::string description_;
  json::Value schema_;
  chat::ToolRequirement requirement_;
  std::optional<chat::ToolShowcase> showcase_;
};

// The requirement of a tool offered to the agents of the named skills.
chat::ToolRequirement skills(std::vector<std::string> names);

// A text result.
inline chat::ToolOutput reply(std::string text) { return chat::ToolOutput::plain(std::move(text)); }

// Content to store: a text's bytes, and a JSON value written compact (members in key order).
chat::Bytes text_bytes(std::string_view text);
chat::Bytes json_bytes(const json::Value& value);

// Whether a media type is read as text: it begins with "text/", is "application/json", or ends
// with "+json" or "+xml" (exact case).
bool is_textual_media_type(std::string_view media_type) noexcept;

// An "offset" or "limit" of a reading window: the member's value when it is a JSON number
// written as digits only (no sign, fraction or exponent) that fits 64 bits; none otherwise.
std::optional<uint64_t> window_number(const json::Value& input, std::string_view key);
// The reading window of an artifact reader: "offset" as above, 0 and anything else reading as 1;
// "limit" as above raised to at least 1, none when it is not such a number.
uint64_t window_offset(const json::Value& input);
std::optional<uint64_t> window_limit(const json::Value& input);

// The member as text when it is a JSON string, trimmed of Unicode white space; none when it is
// missing, not a string or blank.
std::optional<std::string> trimmed_string(const json::Value& input, std::string_view key);

// The markup a model wrote, trimmed of Unicode white space, with one leading code fence removed
// (``` followed by the first of `tags` it starts with, else a bare ```) and one closing ```,
// then trimmed again.
std::string strip_code_fence(std::string_view markup, std::initializer_list<std::string_view> tags);

// The workstation's offset from UTC (the local time zone's) at `env`'s current time.
std::chrono::seconds local_utc_offset(platform::Env& env);

}  // namespace norva::notebook_tools
