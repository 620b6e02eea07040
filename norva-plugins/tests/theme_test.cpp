/*
 * Checks how an assistant theme is parsed, validated and written. Colour text becomes channels
 * from 0 to 1, and a contrast check on two colours answers either nothing or a refusal sentence.
 * Validation changes the theme in place, normalising keys, values and backdrop, and answers with a
 * single refusal text, so the tables pin the order of the rules as well as their wording. The JSON
 * tests cover the record's two input forms and the members left out on writing.
 */
#include "norva-plugins/src/theme.hpp"
#include "norva-json/src/record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norva-json/src/error.hpp"

namespace norva::plugins {
namespace {

struct ColourCase {
  std::string text;
  // Empty when the text must be refused.
  std::optional<ThemeColour> want;
};

TEST(ParseCssColor, AcceptsAndRefusesTheWrittenForms) {
  // A short hex digit is doubled, so a stands for 0xaa: 170 / 255, about 0.667.
  constexpr double kAbc = 0xaa / 255.0;
  // Commas and spaces are two separate forms: the comma form refuses a percentage beside plain
  // numbers and a slash before alpha, while the space form takes both. Channels out of range are
  // clamped, not refused: 300 becomes 1 and -5 becomes 0. A point needs digits after it, and
  // exponents are refused. Hue wraps, so -240 and 120 give the same green, and saturation and
  // lightness need their percent signs.
  const std::vector<ColourCase> cases = {
      {"#abc", ThemeColour{kAbc, 0xbb / 255.0, 0xcc / 255.0, 1}},
      {"#abcd", ThemeColour{kAbc, 0xbb / 255.0, 0xcc / 255.0, 0xdd / 255.0}},
      {"#ff000080", ThemeColour{1, 0, 0, 128 / 255.0}},
      {"#abcde", std::nullopt},
      {"abc", std::nullopt},
      {"#abg", std::nullopt},
      {"rgb(0, 0, 0)", ThemeColour{0, 0, 0, 1}},
      {"rgb(0,0,0,0.5)", ThemeColour{0, 0, 0, 0.5}},
      {"rgba(0 0 0)", ThemeColour{0, 0, 0, 1}},
      {"rgb(100%, 0, 0)", std::nullopt},
      {"rgb(100% 0 0)", ThemeColour{1, 0, 0, 1}},
      {"rgb(1,2,3/0.5)", std::nullopt},
      {"rgb(1 2 3 / 50%)", ThemeColour{1 / 255.0, 2 / 255.0, 3 / 255.0, 0.5}},
      {"rgb(1 2 3 / )", std::nullopt},
      {"rgb(1.,2,3)", std::nullopt},
      {"rgb(300, -5, 0)", ThemeColour{1, 0, 0, 1}},
      {"rgb(1, 2)", std::nullopt},
      {"rgb(1,,2,3)", std::nullopt},
      {"rgb(1e2, 0, 0)", std::nullopt},
      {"rgb()", std::nullopt},
      {"rgb(0 0 0", std::nullopt},
      {"rgbx(0 0 0)", std::nullopt},
      {"hsl(120deg, 100%, 50%)", ThemeColour{0, 1, 0, 1}},
      {"hsl(-240, 100%, 50%)", ThemeColour{0, 1, 0, 1}},
      {"hsl(0 100% 50% / 0.25)", ThemeColour{1, 0, 0, 0.25}},
      {"hsl(120, 100, 50)", std::nullopt},
      {"hsl(50%, 100%, 50%)", std::nullopt},
      {"", std::nullopt},
      {"rgb(" + std::string(60, '0') + ")", std::nullopt},
  };
  for (const ColourCase& c : cases) {
    const std::optional<ThemeColour> got = parse_css_color(c.text);
    // A mismatch leaves the whole test here, so the lines below can dereference both values.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (!got) continue;
    EXPECT_NEAR(got->red, c.want->red, 1e-9) << c.text;
    EXPECT_NEAR(got->green, c.want->green, 1e-9) << c.text;
    EXPECT_NEAR(got->blue, c.want->blue, 1e-9) << c.text;
    EXPECT_NEAR(got->alpha, c.want->alpha, 1e-9) << c.text;
  }
}

TEST(CheckContrast, RatioAtOneDecimalAndMinimumAsWritten) {
  const ThemeColour white{1, 1, 1, 1};
  EXPECT_EQ(check_contrast("text", *parse_css_color("#000000"), "bg", white, 4.5), std::nullopt);
  // About 4.54 unrounded, just enough for 4.5.
  EXPECT_EQ(check_contrast("text", *parse_css_color("#767676"), "bg", white, 4.5), std::nullopt);
  // The unrounded ratio is compared, about 4.48 here, so the colour is refused although the text
  // rounds it to 4.5.
  EXPECT_EQ(check_contrast("text", *parse_css_color("#777777"), "bg", white, 4.5),
            "text on bg has contrast 4.5:1; it needs at least 4.5:1");
  // The ratio keeps one decimal, but a whole minimum is written without any: 3, not 3.0.
  EXPECT_EQ(check_contrast("muted", *parse_css_color("#cccccc"), "bg", white, 3),
            "muted on bg has contrast 1.6:1; it needs at least 3:1");
}

struct ThemeCase {
  std::string name;
  AssistantTheme theme;
  // Empty when the theme must be accepted.
  std::optional<std::string> refusal;
};

// Ends the refusals that name a forbidden piece; the refusal for size does not carry it.
const std::string kBackdropRule =
    " (no scripts, event handlers, links, embeds or outside resources)";

// The piece is given as the validator reports it: in lower case, with CSS escapes decoded, and for
// an element just the opening bracket and the name.
std::string refused(const std::string& piece) {
  return "the backdrop may only be inline SVG and CSS: remove `" + piece + "`" + kBackdropRule;
}

// Leaves colours and scrim unset, so that only the backdrop can cause a refusal.
AssistantTheme backdrop(std::string text) { return AssistantTheme{{}, std::move(text), {}}; }

// Some themes break two rules at once, and the wanted text shows which is met first. An accent of
// alpha 128 / 255, about 0.5, also lacks its accent-fg, yet opacity is reported; an absolute https
// address also contains the two slashes, yet the longer piece is named.
TEST(ValidateAssistantTheme, RulesInTheirOrder) {
  const std::map<std::string, std::string> readable = {{"text", "#000"}, {"bg", "#fff"}};
  // Trimming comes before the size check: 24576 + 3 = 24579 bytes go in, and the 24576 that remain
  // are exactly the limit.
  const std::string padded = "  " + std::string(kBackdropLimit, 'x') + "\n";
  // Keys and values are quoted back in normalised form, so "--Shadow" is reported as 'shadow'.
  // Forbidden elements are searched in a fixed order, not by position: set is named although
  // script stands earlier in the text. In the escaped rows, \75 is u, \73 is s and \40 is @, and
  // the blank after the hex digits belongs to the escape, so "\75 rl(" reads as "url(". Local
  // references and inline image data may stay in url(), while a file name may not.
  const std::vector<ThemeCase> cases = {
      {"empty theme", {}, std::nullopt},
      {"unknown token",
       {{{"--Shadow", "#000"}}, "", {}},
       "'shadow' is not a theme colour; use one of bg, surface, panel, text, text-2, muted, "
       "border, accent, accent-fg, hover, active, user, nav-bg, code-bg"},
      {"not a colour",
       {{{"bg", " Red "}}, "", {}},
       "'red' for bg is not a colour; use #rgb, #rrggbb, #rrggbbaa, rgb(), rgba(), hsl() or "
       "hsla()"},
      {"only bg",
       {{{"bg", "#fff"}}, "", {}},
       "setting bg needs text too, so the words stay readable"},
      {"only text",
       {{{"text", "#000"}}, "", {}},
       "setting text needs bg too, so it reads in light and dark mode"},
      {"border hover active",
       {{{"border", "#0000"}, {"hover", "#111"}, {"active", "#222"}}, "", {}},
       std::nullopt},
      {"translucent text",
       {{{"text", "#0008"}, {"bg", "#fff"}}, "", {}},
       "text must be fully opaque"},
      {"translucent accent before pairing",
       {{{"accent", "#ff000080"}}, "", {}},
       "accent must be at least 0.8 opaque, so text has a ground"},
      {"low contrast",
       {{{"text", "#777777"}, {"bg", "#ffffff"}}, "", {}},
       "text on bg has contrast 4.5:1; it needs at least 4.5:1"},
      {"muted without bg", {{{"muted", "#000"}}, "", {}}, "setting muted needs bg too"},
      {"accent alone",
       {{{"accent", "#00f"}}, "", {}},
       "setting accent needs accent-fg too (the text on accent buttons)"},
      {"accent-fg alone", {{{"accent-fg", "#fff"}}, "", {}}, "setting accent-fg needs accent too"},
      {"accent pair", {{{"accent", "#00f"}, {"accent-fg", "#fff"}}, "", {}}, std::nullopt},
      {"backdrop at the limit", backdrop(padded), std::nullopt},
      {"backdrop one over", backdrop(std::string(kBackdropLimit + 1, 'x')),
       "the backdrop is 24577 bytes; the limit is 24576"},
      {"svg namespace",
       backdrop(R"x(<svg xmlns="http://www.w3.org/2000/svg"><rect fill="url(#g)"/></svg>)x"),
       std::nullopt},
      {"link element", backdrop(R"x(<svg><a href="x">t</a></svg>)x"), refused("<a")},
      {"abbr passes", backdrop("<abbr>x</abbr>"), std::nullopt},
      {"upper-case script", backdrop("<SCRIPT>x</SCRIPT>"), refused("<script")},
      {"element order decides", backdrop("<script></script><set/>"), refused("<set")},
      {"event handler", backdrop(R"x(<svg onLoad = "x()"></svg>)x"), refused("onload")},
      {"data-onload passes", backdrop(R"x(<svg data-onload="x"></svg>)x"), std::nullopt},
      {"javascript", backdrop("<svg style='x: javascript:alert(1)'></svg>"),
       refused("javascript:")},
      {"import", backdrop("<style>@import 'x.css';</style>"), refused("@import")},
      {"absolute https", backdrop(R"x(<image href="https://example.com/x.png"/>)x"),
       refused("https://")},
      {"scheme-relative", backdrop(R"x(<image href="//example.com/x.png"/>)x"), refused("//")},
      {"quoted data url", backdrop(R"x(<rect style="fill: url( 'data:image/png;base64,AA')"/>)x"),
       std::nullopt},
      {"file url", backdrop("<rect style='fill: url(pic.png)'/>"), refused("url(")},
      // CSS escapes are decoded before the checks, so escaped pieces are refused like plain ones.
      {"escaped url", backdrop(R"x(<rect style="fill: \75 rl(pic.png)"/>)x"), refused("url(")},
      {"escaped url six digits", backdrop(R"x(<rect style="fill: \000055RL(x.png)"/>)x"),
       refused("url(")},
      {"escaped url letter", backdrop(R"x(<rect style="fill: u\rl(x.png)"/>)x"), refused("url(")},
      {"escaped javascript", backdrop(R"x(<rect style="x: java\73 cript:go()"/>)x"),
       refused("javascript:")},
      {"escaped colon", backdrop(R"x(<rect style="x: javascript\:go()"/>)x"),
       refused("javascript:")},
      {"escaped import", backdrop(R"x(<style>\40 import 'x.css';</style>)x"), refused("@import")},
      {"escape of a line break", backdrop("<style>@imp\\\nort 'x.css';</style>"),
       refused("@import")},
      {"escaped local url passes", backdrop(R"x(<rect style="fill: \75rl(#g)"/>)x"), std::nullopt},
      {"scrim 95", {{}, "", 95}, std::nullopt},
      {"scrim 96", {{}, "", 96}, "scrim is at most 95"},
      {"readable pair", {readable, "", {}}, std::nullopt},
  };
  for (const ThemeCase& c : cases) {
    // Validation rewrites the theme it is given, and the cases are const, so each run works on a
    // copy.
    AssistantTheme theme = c.theme;
    EXPECT_EQ(validate_assistant_theme(theme), c.refusal) << c.name;
  }
}

TEST(ValidateAssistantTheme, NormalisesKeysValuesAndBackdrop) {
  // Three of the four keys come down to "text" once blanks, leading dashes and case are removed.
  // Values are trimmed and put in lower case but not converted, so the rgb() form stays as
  // written, inner blanks included.
  AssistantTheme theme{
      {{" text ", "#111"}, {"--Text", "#000"}, {"BG", " #ABC "}, {"TEXT", "RGB(0, 0, 0)"}},
      "  <svg/>\n",
      {}};
  // The results below are meaningful only for an accepted theme, so a refusal ends the test here.
  ASSERT_EQ(validate_assistant_theme(theme), std::nullopt);
  // "TEXT" sorts after " text " and "--Text" in byte order, so its value wins.
  EXPECT_EQ(theme.colors,
            (std::map<std::string, std::string>{{"bg", "#abc"}, {"text", "rgb(0, 0, 0)"}}));
  EXPECT_EQ(theme.backdrop, "<svg/>");
}

TEST(AssistantThemeJson, ReadsBothFormsAndWritesOnlyWhatIsSet) {
  EXPECT_EQ(json::to_json(AssistantTheme{}), "{}");
  // A scrim of 0 counts as set and is written, unlike an absent one; the empty backdrop is left
  // out.
  EXPECT_EQ(json::to_json(AssistantTheme{{{"bg", "#fff"}}, "", 0}),
            R"({"colors":{"bg":"#fff"},"scrim":0})");
  // The array form goes by position: colours, backdrop, scrim. Members missing at the end keep
  // their defaults.
  const auto from_array = json::parse_params<AssistantTheme>(R"([{"bg":"#fff"},"<svg/>"])");
  EXPECT_EQ(from_array, (AssistantTheme{{{"bg", "#fff"}}, "<svg/>", {}}));
  // A null scrim reads as unset, and an unknown member is ignored.
  EXPECT_EQ(json::parse_params<AssistantTheme>(R"({"scrim":null,"other":1})"), AssistantTheme{});

  struct Bad {
    std::string text;
    // Just the beginning is compared, since the error text may go on after it.
    std::string message_start;
  };
  // 256 is refused while reading, whereas 96 in the table above is refused by validation. The
  // array form takes at most three members, so a fourth counts as trailing characters.
  for (const Bad& bad : std::vector<Bad>{
           {R"({"scrim":256})", "invalid value: integer `256`"},
           {R"({"backdrop":"a","backdrop":"b"})", "duplicate field `backdrop`"},
           {R"([{}, "", null, 1])", "trailing characters"},
           {R"("theme")", "invalid type: string \"theme\""},
       }) {
    try {
      json::parse_params<AssistantTheme>(bad.text);
      // Reached only if nothing was thrown; it records the failure and lets the remaining texts
      // run.
      ADD_FAILURE() << bad.text << " was read";
    } catch (const json::Error& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, bad.message_start.size()), bad.message_start)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace norva::plugins
