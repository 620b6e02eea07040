// The text rules that widget checks, widget builders and quick-tool chips share.
//
// Characters are Unicode scalar values of well-formed UTF-8; control characters are U+0000 to
// U+001F and U+007F to U+009F; blank means empty after trimming Unicode white space. The value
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
// An object with the members of `spec` that `v` has, copied; a required member that is missing,
// not a string or over its limit, an unfit optional member (unless it is to be left out), or a
// `v` that is not an object gives nothing.
std::optional<json::Value> pick_json_strings(const json::Value* v,
                                             const std::vector<PickSpec>& spec,
                                             const std::vector<std::string_view>& required,
                                             UnfitOptional unfit = UnfitOptional::Refuse);

}  // namespace norva::chat
