/*
 * Normalises an assistant's theme and refuses one whose colours would be hard to read or whose
 * backdrop holds more than inline SVG and CSS. validate_assistant_theme drives it: each colour is
 * lowercased and parsed, the finished set goes through the opacity and contrast rules, and then
 * the backdrop is trimmed, measured and scanned. Checks return no value for a pass or a message
 * for the first refusal, so their order decides which message the user sees. The backdrop scans
 * match lower-case text with its CSS escapes decoded, and are meaningful only on that form. There
 * is no mutable shared state.
 */
#include "norva-plugins/src/theme.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"

namespace norva::plugins {

namespace {

// Foreground tokens: any transparency would let the ground show through and change the contrast
// that was measured.
constexpr std::array<std::string_view, 4> kOpaqueTokens = {"text", "text-2", "muted", "accent-fg"};
constexpr std::array<std::string_view, 7> kGroundTokens = {"bg",     "surface", "panel", "user",
                                                           "nav-bg", "code-bg", "accent"};
// The grounds that `text` is measured on. `accent` is left out because `accent-fg` is the colour
// measured against it.
constexpr std::array<std::string_view, 6> kTextGrounds = {"bg",   "surface", "panel",
                                                          "user", "nav-bg",  "code-bg"};
constexpr double kGroundOpacity = 0.8;
constexpr double kTextContrast = 4.5;
constexpr double kSecondaryContrast = 3;

// Elements the backdrop may not hold, in the order they are looked for.
constexpr std::array<std::string_view, 15> kRefusedElements = {"animate",       "animatetransform",
                                                               "animatemotion", "set",
                                                               "script",        "iframe",
                                                               "frame",         "object",
                                                               "embed",         "form",
                                                               "base",          "link",
                                                               "meta",          "a",
                                                               "foreignobject"};
// The closing slash is part of the match, so a longer host name that merely starts the same way
// does not pass. The exception lets SVG namespace declarations through.
constexpr std::string_view kW3cHost = "www.w3.org/";

// Plain comparisons keep the result independent of the C locale and of whether char is signed.
bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes outside A to Z are copied as they are, so UTF-8 sequences survive and the length does not
// change.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string token_list() {
  std::string out;
  for (std::string_view token : kThemeColourTokens) {
    if (!out.empty()) out += ", ";
    out += token;
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects the leading `#`, which counts in the length: 4 and 7 are three channels, 5 and 9 add
// alpha. A single digit d stands for dd, hence the factor 17: `#f80` gives 255, 136 and 0 before
// the division by 255. In `#ff880080` the last pair is 128, an alpha of about 0.5.
std::optional<ThemeColour> parse_hex(std::string_view text) {
  const size_t length = text.size();
  if (length != 4 && length != 5 && length != 7 && length != 9) return std::nullopt;
  std::vector<int> digits;
  for (char c : text.substr(1)) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    digits.push_back(d);
  }
  std::vector<double> channels;
  if (digits.size() <= 4) {
    for (int d : digits) channels.push_back(d * 17 / 255.0);
  } else {
    for (size_t i = 0; i < digits.size(); i += 2)
      channels.push_back((digits[i] * 16 + digits[i + 1]) / 255.0);
  }
  return ThemeColour{channels[0], channels[1], channels[2],
                     channels.size() == 4 ? channels[3] : 1.0};
}

struct Component {
  double value = 0;
  bool percent = false;
};

// Reads one number with an optional percent sign and leaves the scaling to the caller: `50%` gives
// 50 with `percent` set. The whole text must be consumed, so `1 2` and `5deg` fail, as does a
// number too large for a double.
std::optional<Component> parse_colour_component(std::string_view text) {
  Component out;
  if (text.ends_with('%')) {
    out.percent = true;
    text.remove_suffix(1);
  }
  // from_chars would accept `5.`, so the trailing point is refused here, after the percent sign is
  // gone; `50.%` therefore fails too.
  if (text.empty() || text.ends_with('.')) return std::nullopt;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, out.value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return out;
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// One channel of the usual HSL conversion, with `t` the hue in turns shifted by a third for red
// and blue. The first two lines wrap it into 0 to 1, so -1/3 becomes 2/3.
double hue_to_rgb(double p, double q, double t) {
  t = t - std::trunc(t);
  if (t < 0) t += 1;
  if (t < 1.0 / 6) return p + (q - p) * 6 * t;
  if (t < 1.0 / 2) return q;
  if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

// Runs of white space count as one separator and the ends are skipped, so no part is ever empty.
std::vector<std::string_view> split_white(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !is_ascii_space(text[i])) ++i;
    if (i > start) parts.push_back(text.substr(start, i - start));
  }
  return parts;
}

// Parses rgb(), rgba(), hsl() and hsla(), where the `a` makes no difference: alpha is optional in
// each. The name is matched in lower case with no space before the parenthesis, so the input must
// be lowercased first. Arguments come either comma-separated, with alpha as a fourth part, or
// space-separated, with alpha after a slash.
std::optional<ThemeColour> parse_functional(std::string_view text) {
  const size_t open = text.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view name = text.substr(0, open);
  const bool rgb = name == "rgb" || name == "rgba";
  const bool hsl = name == "hsl" || name == "hsla";
  if (!rgb && !hsl) return std::nullopt;
  if (!text.ends_with(')') || text.size() < open + 2) return std::nullopt;
  const std::string_view inside = json::trim_unicode(text.substr(open + 1, text.size() - open - 2));
  if (inside.empty()) return std::nullopt;
  {
    // The unit is removed from a copy so that its letters pass the character filter; a misplaced
    // `deg` fails later, when its component is parsed. The filter also keeps out exponents and the
    // words `inf` and `nan`, which from_chars would read as numbers. A plain space is the only
    // white space allowed inside.
    std::string bare(inside);
    for (size_t at = bare.find("deg"); at != std::string::npos; at = bare.find("deg"))
      bare.erase(at, 3);
    for (char c : bare)
      if (!is_ascii_digit(c) && c != ',' && c != '-' && c != '.' && c != '/' && c != '%' &&
          c != ' ')
        return std::nullopt;
  }

  std::vector<std::string_view> channels;
  std::optional<std::string_view> alpha_text;
  const bool commas = inside.find(',') != std::string_view::npos;
  if (commas) {
    if (inside.find('/') != std::string_view::npos) return std::nullopt;
    size_t start = 0;
    while (true) {
      const size_t comma = inside.find(',', start);
      // For the last part `comma` is npos, and the huge count simply makes substr run to the end.
      const std::string_view part = json::trim_unicode(inside.substr(start, comma - start));
      if (part.empty()) return std::nullopt;
      channels.push_back(part);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (channels.size() == 4) {
      alpha_text = channels.back();
      channels.pop_back();
    }
    if (channels.size() != 3) return std::nullopt;
  } else {
    std::string_view before = inside;
    const size_t slash = inside.find('/');
    if (slash != std::string_view::npos) {
      const std::string_view after = json::trim_unicode(inside.substr(slash + 1));
      // A second slash is not looked for here; it stays in the alpha text and makes its parse
      // fail.
      if (after.empty() || after.find(' ') != std::string_view::npos) return std::nullopt;
      alpha_text = after;
      before = inside.substr(0, slash);
    }
    channels = split_white(before);
    if (channels.size() != 3) return std::nullopt;
  }

  double alpha = 1;
  if (alpha_text) {
    const std::optional<Component> a = parse_colour_component(*alpha_text);
    if (!a) return std::nullopt;
    alpha = clamp01(a->percent ? a->value / 100 : a->value);
  }

  if (rgb) {
    std::array<Component, 3> c;
    for (size_t i = 0; i < 3; ++i) {
      const std::optional<Component> parsed = parse_colour_component(channels[i]);
      if (!parsed) return std::nullopt;
      c[i] = *parsed;
    }
    // The comma form wants all numbers or all percentages; the space form may mix them, as in
    // `rgb(255 50% 0)`.
    if (commas && !(c[0].percent == c[1].percent && c[1].percent == c[2].percent))
      return std::nullopt;
    std::array<double, 3> v;
    for (size_t i = 0; i < 3; ++i)
      v[i] = clamp01(c[i].percent ? c[i].value / 100 : c[i].value / 255);
    return ThemeColour{v[0], v[1], v[2], alpha};
  }

  std::string_view hue_text = channels[0];
  if (hue_text.ends_with("deg")) hue_text.remove_suffix(3);
  const std::optional<Component> hue = parse_colour_component(hue_text);
  const std::optional<Component> sat = parse_colour_component(channels[1]);
  const std::optional<Component> light = parse_colour_component(channels[2]);
  // The hue must be a bare number or carry `deg`, while saturation and lightness must be
  // percentages.
  if (!hue || hue->percent || !sat || !sat->percent || !light || !light->percent)
    return std::nullopt;
  // fmod keeps the sign of the hue, so -90 stays -90 and needs the extra turn to become 270, or
  // 0.75 after the division.
  double h = std::fmod(hue->value, 360.0);
  if (h < 0) h += 360;
  h /= 360;
  const double s = clamp01(sat->value / 100);
  const double l = clamp01(light->value / 100);
  // For `hsl(120, 100%, 50%)`, l is 0.5 and s is 1, so q is 1 and p is 0. The hue is a third of a
  // turn, green lands between 1/6 and 1/2 and takes q, red and blue come out as 0.
  const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const double p = 2 * l - q;
  return ThemeColour{hue_to_rgb(p, q, h + 1.0 / 3), hue_to_rgb(p, q, h),
                     hue_to_rgb(p, q, h - 1.0 / 3), alpha};
}

// Undoes the sRGB transfer curve, because luminance is a weighted sum of linear light and not of
// the stored channel values.
double linear(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// The weights add up to 1, so black gives 0 and white gives 1. Alpha plays no part.
double luminance(const ThemeColour& c) {
  return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

// ---- the backdrop ----

std::string backdrop_refusal(std::string_view piece) {
  return fmt::format(
      "the backdrop may only be inline SVG and CSS: remove `{}` (no scripts, event handlers, "
      "links, embeds or outside resources)",
      piece);
}

// Needs lower-case text. The names are tried in list order, so the one reported need not be the
// first in the text. What follows the name must end it, which keeps `<a` from matching
// `<article>`; a name cut off by the end of the text counts as a match.
std::optional<std::string> refused_element(std::string_view text) {
  for (std::string_view name : kRefusedElements) {
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
      if (text.substr(at + 1, name.size()) != name) continue;
      const size_t after = at + 1 + name.size();
      if (after == text.size() || is_ascii_space(text[after]) || text[after] == '/' ||
          text[after] == '>')
        return fmt::format("<{}", name);
    }
  }
  return std::nullopt;
}

// Looks for `on`, at least one more letter, optional white space and `=`, and returns the name:
// `onload =` gives `onload`. An `on` inside a longer word is passed over, so `button=` is no
// match, and neither is `on=`.
std::optional<std::string> event_handler(std::string_view text) {
  for (size_t at = text.find("on"); at != std::string_view::npos; at = text.find("on", at + 1)) {
    if (at > 0) {
      const char before = text[at - 1];
      if (is_ascii_letter(before) || is_ascii_digit(before) || before == '-' || before == '_')
        continue;
    }
    size_t i = at + 2;
    while (i < text.size() && is_ascii_letter(text[i])) ++i;
    if (i == at + 2) continue;
    size_t j = i;
    while (j < text.size() && is_ascii_space(text[j])) ++j;
    if (j < text.size() && text[j] == '=') return std::string(text.substr(at, i - at));
  }
  return std::nullopt;
}

// Reports the prefix of the first http address outside the permitted host, then tries https. Every
// occurrence is visited, so a permitted address does not hide a later one.
std::optional<std::string> absolute_address(std::string_view text) {
  for (std::string_view prefix : {std::string_view("http://"), std::string_view("https://")}) {
    for (size_t at = text.find(prefix); at != std::string_view::npos;
         at = text.find(prefix, at + 1)) {
      if (!text.substr(at + prefix.size()).starts_with(kW3cHost)) return std::string(prefix);
    }
  }
  return std::nullopt;
}

// Finds addresses that start with `//` and take their scheme from the page. The slashes count only
// where a value can begin, after a quote, an opening parenthesis or an equals sign with optional
// white space between, so `href="//host"` matches and `a // b` in running text does not.
bool scheme_relative(std::string_view text) {
  for (size_t at = text.find("//"); at != std::string_view::npos; at = text.find("//", at + 1)) {
    if (at > 0 && text[at - 1] == ':') continue;
    if (text.substr(at + 2).starts_with(kW3cHost)) continue;
    size_t i = at;
    while (i > 0 && is_ascii_space(text[i - 1])) --i;
    if (i == 0) continue;
    const char before = text[i - 1];
    if (before == '"' || before == '\'' || before == '(' || before == '=') return true;
  }
  return false;
}

// Only a fragment such as `url(#glow)` or a `data:` target passes. Leading white space and quotes
// are skipped before the comparison. An empty or unfinished `url(` counts as outside, since
// neither prefix matches.
bool outside_url(std::string_view text) {
  for (size_t at = text.find("url("); at != std::string_view::npos;
       at = text.find("url(", at + 1)) {
    size_t i = at + 4;
    while (i < text.size() && (is_ascii_space(text[i]) || text[i] == '"' || text[i] == '\'')) ++i;
    const std::string_view target = text.substr(i);
    if (!target.starts_with('#') && !target.starts_with("data:")) return true;
  }
  return false;
}

// The backdrop with its CSS escapes decoded, so that an escaped `url(` or `javascript:` reads
// like the plain one: a backslash with 1 to 6 hex digits (and one white-space character after
// them) is that code point (U+FFFD for zero, a surrogate or one above U+10FFFF), a backslash
// before a line break continues the line, and a backslash before any other character is that
// character.
std::string decode_css_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    ++i;
    if (i == text.size()) break;
    size_t digits = 0;
    uint32_t cp = 0;
    // Stopping at six digits keeps the value at or below 0xFFFFFF, so it cannot overflow. With
    // `\75 rl(`, the digits give 0x75, the letter u, and the space after them is swallowed,
    // leaving `url(`.
    while (digits < 6 && i + digits < text.size() && hex_digit(text[i + digits]) >= 0) {
      cp = cp * 16 + static_cast<uint32_t>(hex_digit(text[i + digits]));
      ++digits;
    }
    if (digits > 0) {
      i += digits;
      // CR LF counts as one white-space character here, so both bytes go.
      if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
        i += 2;
      else if (i < text.size() && is_ascii_space(text[i]))
        ++i;
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
      json::append_utf8(out, cp);
      continue;
    }
    if (text[i] == '\n' || text[i] == '\f') {
      ++i;
    } else if (text[i] == '\r') {
      ++i;
      if (i < text.size() && text[i] == '\n') ++i;
    } else {
      out += text[i++];
    }
  }
  return out;
}

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Steps 2 to 7 over the normalised colours.
std::optional<std::string> check_colours(const std::map<std::string, std::string>& colours) {
  auto colour = [&](std::string_view token) -> std::optional<ThemeColour> {
    const auto it = colours.find(std::string(token));
    if (it == colours.end()) return std::nullopt;
    return parse_css_color(it->second);
  };
  for (std::string_view token : kOpaqueTokens) {
    const auto c = colour(token);
    if (c && c->alpha < 1) return fmt::format("{} must be fully opaque", token);
  }
  for (std::string_view token : kGroundTokens) {
    const auto c = colour(token);
    if (c && c->alpha < kGroundOpacity)
      return fmt::format("{} must be at least {} opaque, so text has a ground", token,
                         kGroundOpacity);
  }
  const auto text = colour("text");
  const auto bg = colour("bg");
  // Each ground that is set is measured on its own, so one `text` colour must be readable on all
  // of them.
  for (std::string_view ground : kTextGrounds) {
    const auto g = colour(ground);
    if (!g) continue;
    if (!text) return fmt::format("setting {} needs text too, so the words stay readable", ground);
    if (auto refusal = check_contrast("text", *text, ground, *g, kTextContrast)) return refusal;
  }
  if (text && !bg) return "setting text needs bg too, so it reads in light and dark mode";
  for (std::string_view token : {std::string_view("text-2"), std::string_view("muted")}) {
    const auto c = colour(token);
    if (!c) continue;
    if (!bg) return fmt::format("setting {} needs bg too", token);
    // Secondary text is measured on `bg` alone and at the lower minimum: `#999999` on white
    // reaches about 2.8 and is refused, while `#777777` reaches about 4.5 and passes.
    if (auto refusal = check_contrast(token, *c, "bg", *bg, kSecondaryContrast)) return refusal;
  }
  const auto accent = colour("accent");
  const auto accent_fg = colour("accent-fg");
  if (accent && accent_fg)
    return check_contrast("accent-fg", *accent_fg, "accent", *accent, kSecondaryContrast);
  if (accent_fg) return "setting accent-fg needs accent too";
  if (accent) return "setting accent needs accent-fg too (the text on accent buttons)";
  return std::nullopt;
}

}  // namespace

// Decoding comes before lowercasing, because an escape can itself produce a capital letter: `\55`
// is U. The decoded text serves the scans only and is not handed back.
std::optional<std::string> check_backdrop_content(std::string_view backdrop) {
  const std::string text = ascii_lower(decode_css_escapes(backdrop));
  if (auto piece = refused_element(text)) return backdrop_refusal(*piece);
  if (text.find("javascript:") != std::string::npos) return backdrop_refusal("javascript:");
  if (text.find("@import") != std::string::npos) return backdrop_refusal("@import");
  if (auto piece = event_handler(text)) return backdrop_refusal(*piece);
  if (auto piece = absolute_address(text)) return backdrop_refusal(*piece);
  if (scheme_relative(text)) return backdrop_refusal("//");
  if (outside_url(text)) return backdrop_refusal("url(");
  return std::nullopt;
}

// The unnamed pointer only selects the overload by type. The description is built on the first
// call, and later calls return the same object.
const json::RecordDesc& record_desc(const AssistantTheme*) {
  using T = AssistantTheme;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "AssistantTheme",
      {json::field<&T::colors>("colors",
                               {.presence = json::Presence::Defaulted, .omit_empty = true}),
       json::field<&T::backdrop>("backdrop",
                                 {.presence = json::Presence::Defaulted, .omit_empty = true}),
       json::field<&T::scrim>("scrim",
                              {.presence = json::Presence::DefaultNone, .omit_empty = true})}));
  return *d;
}

// Does not trim or lowercase: a leading space fails, and function names must already be in lower
// case. Named colours such as `red` have no parenthesis and are refused.
std::optional<ThemeColour> parse_css_color(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  if (text.starts_with('#')) return parse_hex(text);
  return parse_functional(text);
}

// Compares the lighter with the darker colour, so swapping the two gives the same ratio, from 1
// for equal colours to 21 for black and white. The unrounded ratio is compared; rounding to one
// decimal happens only in the message.
std::optional<std::string> check_contrast(std::string_view foreground_name,
                                          const ThemeColour& foreground,
                                          std::string_view ground_name, const ThemeColour& ground,
                                          double minimum) {
  const double a = luminance(foreground);
  const double b = luminance(ground);
  const double ratio = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
  if (ratio >= minimum) return std::nullopt;
  return fmt::format("{} on {} has contrast {:.1f}:1; it needs at least {}:1", foreground_name,
                     ground_name, ratio, minimum);
}

// A scrim alone leaves the theme empty, since only the colours and the backdrop are looked at.
bool theme_is_empty(const AssistantTheme& theme) noexcept {
  return theme.colors.empty() && json::is_blank(theme.backdrop);
}

// Dashes are removed in pairs, so `--Text-2` becomes `text-2`, while `---bg` becomes `-bg`, which
// is no known token.
std::string normalize_theme_token(std::string_view key) {
  std::string_view k = json::trim_unicode(key);
  while (k.starts_with("--")) k.remove_prefix(2);
  return ascii_lower(k);
}

// Rewrites `theme` in place while checking it, so after a refusal it may be partly changed and
// should not be used as the validated result.
std::optional<std::string> validate_assistant_theme(AssistantTheme& theme) {
  std::map<std::string, std::string> colours;
  // The colours are moved out first, so a refusal inside this loop leaves `theme.colors` empty.
  for (auto& [key, value] : std::exchange(theme.colors, {})) {
    std::string token = normalize_theme_token(key);
    if (!contains(kThemeColourTokens, token))
      return fmt::format("'{}' is not a theme colour; use one of {}", token, token_list());
    std::string colour = ascii_lower(json::trim_unicode(value));
    if (!parse_css_color(colour))
      return fmt::format(
          "'{}' for {} is not a colour; use #rgb, #rrggbb, #rrggbbaa, rgb(), rgba(), hsl() or "
          "hsla()",
          colour, token);
    // Keys that normalise to the same token, such as `--bg` and `BG`, collapse into one entry, and
    // the one visited last wins.
    colours[std::move(token)] = std::move(colour);
  }
  theme.colors = std::move(colours);
  if (auto refusal = check_colours(theme.colors)) return refusal;

  // Trimmed before measuring, so surrounding white space does not count towards the limit, which
  // is in bytes and not characters. The stored text keeps its escapes and letter case.
  theme.backdrop = std::string(json::trim_unicode(theme.backdrop));
  if (theme.backdrop.size() > kBackdropLimit)
    return fmt::format("the backdrop is {} bytes; the limit is {}", theme.backdrop.size(),
                       kBackdropLimit);
  if (auto refusal = check_backdrop_content(theme.backdrop)) return refusal;
  if (theme.scrim && *theme.scrim > kScrimLimit)
    return fmt::format("scrim is at most {}", kScrimLimit);
  return std::nullopt;
}

}  // namespace norva::plugins
