/*
 * Checks and copies text taken from JSON. bounded_string does the type and length check that
 * plain_text, short_text, optional_text and pick_json_strings build on, each adding its own rules.
 * Nothing here keeps state between calls.
 */
#include "norva-chat/src/text_rules.hpp"

#include <algorithm>

#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"

namespace norva::chat {

bool has_control_char(std::string_view text) noexcept {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes of a multi-byte UTF-8 character are 0x80 or above, so none matches here. In valid
    // UTF-8 a byte after C2 is at least 0x80, so the next test needs no lower bound.
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F are the two bytes C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

bool is_key_text(std::string_view s) noexcept {
  if (s.empty() || s.size() > 64 || s.front() == '-' || s.back() == '-') return false;
  for (const char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::string clip_text(std::string_view text, size_t max) {
  if (json::char_count(text) <= max) return std::string(text);
  // Without this, max - 1 would wrap around to a huge count.
  if (max == 0) return {};
  // With max 5, "abcdefg" becomes "abcd…".
  return std::string(json::first_chars(text, max - 1)) + "…";
}

std::optional<std::string> bounded_string(const json::Value* v, size_t max) {
  const auto* s = v ? v->as_string() : nullptr;
  if (!s || json::char_count(*s) > max) return std::nullopt;
  return *s;
}

std::optional<std::string> plain_text(const json::Value* v, size_t max) {
  auto s = bounded_string(v, max);
  if (!s || json::is_blank(*s) || has_control_char(*s)) return std::nullopt;
  return s;
}

std::optional<std::string> short_text(const json::Value* v, size_t max) {
  auto s = bounded_string(v, max);
  // Unlike plain_text, this accepts text of spaces alone.
  if (!s || s->empty() || has_control_char(*s)) return std::nullopt;
  return s;
}

OptionalText optional_text(const json::Value* v, size_t max) {
  // A null pointer means the member is absent; a JSON null is present but no string, so it is
  // refused.
  if (!v) return {true, std::nullopt};
  auto s = bounded_string(v, max);
  if (!s) return {};
  return {true, std::move(s)};
}

std::optional<json::Value> pick_json_strings(const json::Value* v,
                                             const std::vector<PickSpec>& spec,
                                             const std::vector<std::string_view>& required,
                                             UnfitOptional unfit) {
  if (!v || !v->is_object()) return std::nullopt;
  json::Value out = json::Value::object();
  // Members of `v` that `spec` does not name are dropped, and a name in `required` has effect only
  // when `spec` lists it too.
  for (const PickSpec& member : spec) {
    const bool is_required =
        std::find(required.begin(), required.end(), member.name) != required.end();
    const json::Value* m = v->find(member.name);
    if (!m) {
      if (is_required) return std::nullopt;
      continue;
    }
    auto s = bounded_string(m, member.max);
    if (!s) {
      if (is_required || unfit == UnfitOptional::Refuse) return std::nullopt;
      continue;
    }
    out[member.name] = std::move(*s);
  }
  return out;
}

}  // namespace norva::chat
