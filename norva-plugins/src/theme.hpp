// How an assistant looks: colours for each part of the chat window, optionally a backdrop behind
// the conversation (inline SVG and CSS), and optionally a scrim.
//
// Themes come from untrusted places (plugin files, chat tools, the desktop application), so
// every theme passes validate_assistant_theme before it is stored or shown: it normalises the
// theme in place and accepts it, or gives one message saying what to change.
//
// JSON: read from an object by member name (unknown members ignored, a member given twice
// refused) or from an array [colors, backdrop, scrim] whose trailing elements may be left off;
// `scrim` is a whole number 0 to 255 (null means absent). Written as an object holding only the
// members that are set: `colors` when not empty, `backdrop` when not empty, `scrim` when present.
//
// Pure functions and plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "norva-json/src/record_fwd.hpp"

namespace norva::plugins {

struct AssistantTheme {
  std::map<std::string, std::string> colors;  // token to colour text, by key bytes
  std::string backdrop;
  std::optional<uint8_t> scrim;
  bool operator==(const AssistantTheme&) const = default;
};
const json::RecordDesc& record_desc(const AssistantTheme*);

// A parsed colour; every channel and alpha from 0 to 1.
struct ThemeColour {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  bool operator==(const ThemeColour&) const = default;
};

// The colour tokens, in the order refusals and descriptions list them.
inline constexpr std::array<std::string_view, 14> kThemeColourTokens = {
    "bg",     "surface",   "panel", "text",   "text-2", "muted",  "border",
    "accent", "accent-fg", "hover", "active", "user",   "nav-bg", "code-bg"};

inline constexpr size_t kBackdropLimit = 24576;  // bytes, after trimming
inline constexpr uint8_t kScrimLimit = 95;

// True if no colour is set and the backdrop is blank; a scrim by itself does not make it non-empty.
bool theme_is_empty(const AssistantTheme& theme) noexcept;

// The colour token a key names: trimmed of Unicode white space, every leading "--" removed,
// ASCII letters lowered.
std::string normalize_theme_token(std::string_view key);

// Checks the theme and normalises it in place (colour keys and values, the trimmed backdrop).
// None when it is acceptable, else the one message that says what to change; after a refusal
// the theme's content is not to be used.
std::optional<std::string> validate_assistant_theme(AssistantTheme& theme);

// None when the markup holds nothing that reaches past an inline picture (no scripts, event
// handlers, animation, links, embeds, foreign objects or outside addresses, CSS escapes decoded
// first), else the refusal that names the first such piece. Backdrops pass it, and so does any
// other model markup the application shows.
std::optional<std::string> check_backdrop_content(std::string_view backdrop);

// The colour of a normalised colour text (trimmed, lower-case): #rgb, #rgba, #rrggbb,
// #rrggbbaa, rgb(), rgba(), hsl() or hsla(); none when it is not one.
std::optional<ThemeColour> parse_css_color(std::string_view text);

// None when `foreground` on `ground` has a contrast ratio of at least `minimum`, else the
// message naming both and the ratio to one decimal place.
std::optional<std::string> check_contrast(std::string_view foreground_name,
                                          const ThemeColour& foreground,
                                          std::string_view ground_name, const ThemeColour& ground,
                                          double minimum);

}  // namespace norva::plugins
