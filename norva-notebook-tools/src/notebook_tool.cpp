/*
 * Implements the base that holds a tool's constant facts, and the helpers that read tool input and
 * prepare content for storage. The input readers report a missing or ill-typed member as no value
 * instead of throwing, and the window functions build their defaults on that.
 */
#include "norva-notebook-tools/src/notebook_tool.hpp"

#include <algorithm>
#include <limits>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::notebook_tools {

// Copies the texts, so the views in `facts` need only last through construction, and parses the
// schema once so that each `definition` call reuses it.
FactTool::FactTool(ToolFacts facts)
    : name_(facts.name),
      description_(facts.description),
      schema_(json::parse(facts.schema)),
      requirement_(std::move(facts.requirement)),
      showcase_(std::move(facts.showcase)) {}

chat::ToolDefinition FactTool::definition() const {
  return chat::ToolDefinition{name_, description_, schema_};
}

chat::ToolRequirement skills(std::vector<std::string> names) {
  return chat::AgentsRequirement{std::move(names), {}};
}

chat::Bytes text_bytes(std::string_view text) { return chat::Bytes(text.begin(), text.end()); }

chat::Bytes json_bytes(const json::Value& value) { return text_bytes(json::to_string(value)); }

bool is_textual_media_type(std::string_view media_type) noexcept {
  return media_type.starts_with("text/") || media_type == "application/json" ||
         media_type.ends_with("+json") || media_type.ends_with("+xml");
}

std::optional<uint64_t> window_number(const json::Value& input, std::string_view key) {
  const json::Value* value = input.find(key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const std::optional<std::string> text = value->number_text();
  if (!text || text->empty()) return std::nullopt;
  uint64_t n = 0;
  for (const char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so `n` never wraps. At n = 1844674407370955161 a next digit 5
    // passes and gives the 64-bit maximum, while 6 lowers the bound to 1844674407370955160 and the
    // number is refused.
    if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

uint64_t window_offset(const json::Value& input) {
  return std::max<uint64_t>(window_number(input, "offset").value_or(1), 1);
}

// Absence stays distinct from a small limit: a limit of 0 becomes 1, while a missing one is left
// for the caller to decide.
std::optional<uint64_t> window_limit(const json::Value& input) {
  const std::optional<uint64_t> limit = window_number(input, "limit");
  if (!limit) return std::nullopt;
  return std::max<uint64_t>(*limit, 1);
}

std::optional<std::string> trimmed_string(const json::Value& input, std::string_view key) {
  const json::Value* value = input.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view text = json::trim_unicode(value->as_string()->view());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::string strip_code_fence(std::string_view markup,
                             std::initializer_list<std::string_view> tags) {
  constexpr std::string_view kFence = "```";
  std::string_view text = json::trim_unicode(markup);
  if (text.starts_with(kFence)) {
    text.remove_prefix(kFence.size());
    // The first matching tag ends the search, so a longer tag must be listed before its own
    // prefix: with "htm" ahead of "html", a fence marked html would leave an "l" in the text.
    for (std::string_view tag : tags) {
      if (text.starts_with(tag)) {
        text.remove_prefix(tag.size());
        break;
      }
    }
  }
  // Checked independently of the opening fence, so a lone closing one is removed too. The final
  // trim drops the line breaks that stood next to the fences.
  if (text.ends_with(kFence)) text.remove_suffix(kFence.size());
  return std::string(json::trim_unicode(text));
}

std::chrono::seconds local_utc_offset(platform::Env& env) {
  return env.local_utc_offset(env.now());
}

}  // namespace norva::notebook_tools
