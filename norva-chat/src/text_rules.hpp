// The text rules that widget checks, widget builders and quick-tool chips share.
//
// A character here is one Unicode scalar value of valid UTF-8. Control characters are the C0
// range with DEL and the C1 range (U+0000-U+001F, U+007F-U+009F). A blank text is one that
// trims (Unicode white space) to nothing. The value
// rules take a JSON member that may be missing (null pointer). All are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-json/src/value_fwd.hpp"

namespace norva::chat {

bool has_control_char(std::string_view text) noexcept;

// Key text: 1 to 64 bytes of "a" to "z", "0" to "9" and "-", neither first nor last "-".
bool is_key_text(std::string_view s) noexcept;

// The text itself when it has at most `max` characters; otherwise its first max-1 characters and
// "…", exactly `max` characters in all.
std::string clip_text(std::string_view text, size_t max);

// A string that is not blank, has at most `max` characters and no control character.
std::optional<std::string> plain_text(const json::Value* v, size_t max);
// A non-empty string of at most `max` characters without control characters.
std::optional<std::string> short_text(const json::Value* v, size_t max);
// A string of at most `max` characters (empty and control characters allowed).
std::optional<std::string> bounded_string(const json::Value* v, size_t max);

// The result of `optional_text`: refused, or accepted with the text when one was given.
struct OptionalText {
  bool accepted = false;
  std::optional<std::string> text;
};
// A missing member (accepted, no text), or a string of at most `max` characters.
OptionalText optional_text(const json::Value* v, size_t max);

// One member of `pick_json_strings`: its name and character limit.
struct PickSpec {
  std::string_view name;
  size_t max = 0;
};
// What `pick_json_strings` does with a present member that is not required and is not a string
// or is over its limit: refuse the whole object, or leave the member out.
enum class UnfitOptional : uint8_t { Refuse, LeaveOut };
// Copies the members named in `spec` out of `v` into a new object. Nothing comes back when `v`
// is no object, when a required member is absent, not a string or too long, or when an optional
// member is unfit and is not to be left out.
std::optional<json::Value> pick_json_strings(const json::Value* v,
                                             const std::vector<PickSpec>& spec,
                                             const std::vector<std::string_view>& required,
                                             UnfitOptional unfit = UnfitOptional::Refuse);

}  // namespace norva::chat
